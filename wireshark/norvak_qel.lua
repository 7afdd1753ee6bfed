-- SPDX-License-Identifier: MIT
--
-- Wireshark dissector for the Norvak QEL turret's frames carried over UDP:
-- the host's 16-byte command frames and network messages, and the unit's
-- state, target and reply frames, several to a datagram.
--
-- Install: the package puts this file in Wireshark's global Lua plugin folder
-- (lib/<multiarch>/wireshark/plugins under the prefix; `tshark -G folders`
-- names it as "Global Lua Plugins"). It also works from the personal one
-- (~/.local/lib/wireshark/plugins) or for one run:
--   tshark -X lua_script:norvak_qel.lua -r capture.pcap
--
-- Preferences (Edit > Preferences > Protocols > NORVAK-QEL, or -o on the
-- command line):
--   norvak_qel.udp_port   the UDP port dissected as this protocol (5000,
--                         the port of the README's host example)
--   norvak_qel.heuristic  also try every other UDP datagram (off)
-- Decode As... offers the protocol for any UDP port (tshark:
-- -d udp.port==6000,norvak_qel).
--
-- Display filter fields, all under norvak_qel: kind ("command", "net",
-- "state", "target", "reply"), command (the qel tool's command names),
-- code, the parameters (yaw, pitch, yaw_rate, pitch_rate, x, y, drift,
-- zoom_speed, video.primary, video.secondary), length, payload, data,
-- checksum, checksum.status, checksum.bad, length.bad, split and noise.
-- For example: norvak_qel.checksum.bad || norvak_qel.length.bad

local proto = Proto("norvak_qel", "Norvak QEL turret protocol")

local KIND = {
    command = "command",
    net = "net",
    state = "state",
    target = "target",
    reply = "reply",
}

local COMMAND_FRAME_SIZE = 16
local RECORD_SIZE = 32
-- The reply decoder's 128-byte buffer holds at most 123 data bytes.
local REPLY_DATA_MAX = 123

local UNIT_SYNC = 0xEE
local UNIT_KINDS = {
    [0x16] = KIND.state,
    [0x18] = KIND.target,
    [0x19] = KIND.reply,
}

-- The command code table, index order; the library builds code table[i]
-- for `const i`.
local CODE_TABLE = {
    [0] = 0x00, 0x01, 0x02, 0x03, 0x04, 0x11, 0x12, 0x50,
    0x05, 0x06, 0x09, 0x0A, 0x0D, 0x0E, 0x10, 0x0F,
    0x13, 0x14, 0x15, 0x16, 0x07, 0x08, 0x24, 0x25,
    0x33, 0x34, 0x26, 0x27, 0x28, 0x30, 0x31, 0x00,
    0x00, 0x29, 0x2A, 0x2B, 0x2E, 0x2D, 0x00, 0x00,
    0x00, 0x2C, 0x00, 0x00, 0xBB, 0xBC, 0xBD, 0xBE,
    0xA0, 0xD1, 0xD0, 0xD2, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE,
}

local CODE_TRACK_POINT = 0x0D
local CODE_TURN = 0x24
local CODE_ZOOM = 0x25
local CODE_SET_ANGLE = 0x26
local CODE_GYRO_DRIFT = 0x2C
-- Codes 0 to 4 are also the channels of the video switch, which puts its
-- primary channel where the code goes.
local VIDEO_CHANNEL_MAX = 4

local NAMED_CODES = {
    [CODE_TRACK_POINT] = "track-point",
    [CODE_TURN] = "turn",
    [CODE_ZOOM] = "zoom",
    [CODE_SET_ANGLE] = "set-angle",
    [CODE_GYRO_DRIFT] = "gyro-drift",
}

-- Each code's name as the qel tool spells the command that builds it: the
-- named command, else `const INDEX` at its first table index, else `cmd`.
local code_names = {}
for index = #CODE_TABLE, 0, -1 do
    code_names[CODE_TABLE[index]] = "const " .. index
end
for code, name in pairs(NAMED_CODES) do
    code_names[code] = name
end
for code = 0, 255 do
    if not code_names[code] then
        code_names[code] = string.format("cmd 0x%02X", code)
    end
end

-- The library's accepted ranges, both bounds included.
local RANGE = {
    pitch = { -9000, 9000 },
    yaw = { -18000, 18000 },
    rate = { -1000, 1000 },
    x = { -960, 959 },
    y = { -540, 539 },
    drift = { -2000, 2000 },
    zoom = { -100, 100 },
}

local STATUS_BAD, STATUS_GOOD, STATUS_UNVERIFIED = 0, 1, 2

local f = {
    kind = ProtoField.string("norvak_qel.kind", "Kind"),
    sync = ProtoField.uint16("norvak_qel.sync", "Sync", base.HEX),
    code = ProtoField.uint8("norvak_qel.code", "Code", base.HEX, code_names),
    command = ProtoField.string("norvak_qel.command", "Command"),
    yaw = ProtoField.int16("norvak_qel.yaw", "Yaw (0.01 degree)"),
    pitch = ProtoField.int16("norvak_qel.pitch", "Pitch (0.01 degree)"),
    yaw_rate = ProtoField.int16("norvak_qel.yaw_rate", "Yaw rate"),
    pitch_rate = ProtoField.int16("norvak_qel.pitch_rate", "Pitch rate"),
    x = ProtoField.int16("norvak_qel.x", "X (pixels from the centre)"),
    y = ProtoField.int16("norvak_qel.y", "Y (pixels from the centre)"),
    drift = ProtoField.int16("norvak_qel.drift", "Gyro drift"),
    zoom_speed = ProtoField.int8("norvak_qel.zoom_speed", "Zoom speed"),
    video_primary = ProtoField.uint8("norvak_qel.video.primary", "Primary video channel"),
    video_secondary = ProtoField.uint8("norvak_qel.video.secondary",
        "Secondary video channel (0 none)"),
    params = ProtoField.bytes("norvak_qel.params", "Parameters", base.SPACE),
    length = ProtoField.uint8("norvak_qel.length", "Length"),
    payload = ProtoField.bytes("norvak_qel.payload", "Payload", base.SPACE),
    reply = ProtoField.uint8("norvak_qel.reply", "Reply", base.HEX),
    data = ProtoField.bytes("norvak_qel.data", "Data", base.SPACE),
    checksum = ProtoField.uint8("norvak_qel.checksum", "Checksum", base.HEX),
    checksum_computed = ProtoField.uint8("norvak_qel.checksum.computed", "Computed checksum",
        base.HEX),
    checksum_status = ProtoField.uint8("norvak_qel.checksum.status", "Checksum status", base.DEC,
        { [STATUS_BAD] = "Bad", [STATUS_GOOD] = "Good", [STATUS_UNVERIFIED] = "Unverified" }),
    checksum_bad = ProtoField.bool("norvak_qel.checksum.bad", "Bad checksum"),
    length_bad = ProtoField.bool("norvak_qel.length.bad", "Length mismatch"),
    split = ProtoField.bool("norvak_qel.split", "Split across datagrams"),
    noise = ProtoField.bytes("norvak_qel.noise", "Bytes outside any frame", base.SPACE),
}
proto.fields = f

local e = {
    checksum = ProtoExpert.new("norvak_qel.checksum.bad.expert", "Bad checksum",
        expert.group.CHECKSUM, expert.severity.ERROR),
    length = ProtoExpert.new("norvak_qel.length.bad.expert", "Length mismatch",
        expert.group.MALFORMED, expert.severity.ERROR),
    split = ProtoExpert.new("norvak_qel.split.expert", "Frame split across datagrams",
        expert.group.SEQUENCE, expert.severity.NOTE),
    range = ProtoExpert.new("norvak_qel.range.expert", "Parameter outside the library's range",
        expert.group.PROTOCOL, expert.severity.WARN),
    unused = ProtoExpert.new("norvak_qel.unused.expert", "Unused bytes not zero",
        expert.group.PROTOCOL, expert.severity.NOTE),
    noise = ProtoExpert.new("norvak_qel.noise.expert", "Bytes outside any frame",
        expert.group.PROTOCOL, expert.severity.NOTE),
}
proto.experts = e

local DEFAULT_PORT = 5000
proto.prefs.udp_port = Pref.uint("UDP port", DEFAULT_PORT,
    "UDP port whose datagrams are dissected as Norvak QEL frames")
proto.prefs.heuristic = Pref.bool("Try every UDP port", false,
    "Recognise Norvak QEL frames on any UDP port by their sync bytes and checksum")

local function sum8(tvb, offset, len)
    local sum = 0
    for i = offset, offset + len - 1 do
        sum = (sum + tvb(i, 1):uint()) % 256
    end
    return sum
end

-- Adds the checksum byte at `offset` against the sum the frame should carry.
local function add_checksum(tree, tvb, offset, expected)
    local actual = tvb(offset, 1):uint()
    local item = tree:add(f.checksum, tvb(offset, 1))
    if actual == expected then
        item:append_text(" [correct]")
        tree:add(f.checksum_status, STATUS_GOOD):set_generated()
        return true
    end
    item:append_text(string.format(" [incorrect, should be 0x%02x]", expected))
    tree:add(f.checksum_computed, expected):set_generated()
    tree:add(f.checksum_status, STATUS_BAD):set_generated()
    tree:add(f.checksum_bad, true):set_generated()
    item:add_proto_expert_info(e.checksum,
        string.format("Bad checksum 0x%02x, should be 0x%02x", actual, expected))
    return false
end

local function add_unverified_checksum(tree)
    tree:add(f.checksum_status, STATUS_UNVERIFIED):set_generated()
end

local function check_range(item, name, value, range)
    if value < range[1] or value > range[2] then
        item:add_proto_expert_info(e.range,
            string.format("%s %d outside %d..%d: the library never builds this frame",
                name, value, range[1], range[2]))
    end
end

local function degrees(hundredths)
    return string.format("%.2f°", hundredths / 100)
end

-- Adds the signed 16-bit parameter at `offset` and returns its value.
local function add_int16(tree, field, tvb, offset, name, range, suffix)
    local value = tvb(offset, 2):le_int()
    local item = tree:add_le(field, tvb(offset, 2))
    if suffix then
        item:append_text(" (" .. suffix(value) .. ")")
    end
    check_range(item, name, value, range)
    return value
end

-- Flags bytes 3 to 14 that the command does not set but that are not 0:
-- every frame the library builds has them 0. `used` maps offsets to true.
local function check_unused(tree, tvb, offset, used)
    for i = 3, COMMAND_FRAME_SIZE - 2 do
        if not used[i] and tvb(offset + i, 1):uint() ~= 0 then
            tree:add_proto_expert_info(e.unused,
                string.format("Byte %d is 0x%02x; the command leaves it 0", i,
                    tvb(offset + i, 1):uint()))
            return
        end
    end
end

local function offsets(...)
    local set = {}
    for _, i in ipairs({ ... }) do
        set[i] = true
    end
    return set
end

-- Decodes the parameters of one command frame at `offset`; returns the
-- summary for the Info column.
local function dissect_parameters(tree, tvb, offset)
    local code = tvb(offset + 2, 1):uint()
    local at = function(i) return offset + i end
    local summary
    if code == CODE_SET_ANGLE then
        local yaw = add_int16(tree, f.yaw, tvb, at(3), "yaw", RANGE.yaw, degrees)
        local pitch = add_int16(tree, f.pitch, tvb, at(5), "pitch", RANGE.pitch, degrees)
        tree:add(f.command, "set-angle"):set_generated()
        summary = string.format("set-angle pitch %s yaw %s", degrees(pitch), degrees(yaw))
        check_unused(tree, tvb, offset, offsets(3, 4, 5, 6))
    elseif code == CODE_TURN then
        local yaw = add_int16(tree, f.yaw_rate, tvb, at(3), "yaw rate", RANGE.rate)
        local pitch = add_int16(tree, f.pitch_rate, tvb, at(5), "pitch rate", RANGE.rate)
        -- Turn stop is turn at rate 0, 0: the same frame.
        if yaw == 0 and pitch == 0 then
            tree:add(f.command, "turn-stop"):set_generated()
            summary = "turn-stop"
        else
            tree:add(f.command, "turn"):set_generated()
            summary = string.format("turn pitch rate %d yaw rate %d", pitch, yaw)
        end
        check_unused(tree, tvb, offset, offsets(3, 4, 5, 6))
    elseif code == CODE_TRACK_POINT then
        local x = add_int16(tree, f.x, tvb, at(3), "x", RANGE.x)
        local y = add_int16(tree, f.y, tvb, at(5), "y", RANGE.y)
        tree:add(f.command, "track-point"):set_generated()
        summary = string.format("track-point x %d y %d", x, y)
        check_unused(tree, tvb, offset, offsets(3, 4, 5, 6))
    elseif code == CODE_GYRO_DRIFT then
        local drift = add_int16(tree, f.drift, tvb, at(3), "drift", RANGE.drift)
        tree:add(f.command, "gyro-drift"):set_generated()
        summary = string.format("gyro-drift %d", drift)
        check_unused(tree, tvb, offset, offsets(3, 4))
    elseif code == CODE_ZOOM then
        local speed = tvb(at(8), 1):int()
        local item = tree:add(f.zoom_speed, tvb(at(8), 1))
        check_range(item, "zoom speed", speed, RANGE.zoom)
        local name
        if speed > 0 then
            name = "zoom-up"
            summary = string.format("zoom-up %d", speed)
        elseif speed < 0 then
            name = "zoom-down"
            summary = string.format("zoom-down %d", -speed)
        else
            name = "zoom-stop"
            summary = name
        end
        tree:add(f.command, name):set_generated()
        check_unused(tree, tvb, offset, offsets(8))
    else
        local name = code_names[code]
        tree:add(f.command, name):set_generated()
        summary = name
        if code <= VIDEO_CHANNEL_MAX then
            -- Both readings hold: `const N` builds this code with no
            -- parameters, and the video switch writes primary channel N here
            -- with its secondary channel at byte 7.
            local secondary = tvb(at(7), 1):uint()
            tree:add(f.command, "switch-video"):set_generated()
            tree:add(f.video_primary, tvb(at(2), 1))
            local item = tree:add(f.video_secondary, tvb(at(7), 1))
            if secondary > VIDEO_CHANNEL_MAX or (secondary ~= 0 and secondary == code) then
                item:add_proto_expert_info(e.range, string.format(
                    "secondary channel %d: the library sends 0 (none) above %d or equal to the primary",
                    secondary, VIDEO_CHANNEL_MAX))
            end
            summary = string.format("%s or switch-video %d %d", name, code, secondary)
            check_unused(tree, tvb, offset, offsets(7))
        else
            local params = tvb(at(3), COMMAND_FRAME_SIZE - 4)
            tree:add(f.params, params)
            check_unused(tree, tvb, offset, {})
        end
    end
    return summary
end

local function add_length_mismatch(tree, item, text)
    tree:add(f.length_bad, true):set_generated()
    item:add_proto_expert_info(e.length, text)
end

-- The 16-byte command frame at `offset`, of which `available` bytes are in
-- the buffer. Returns the bytes consumed and the Info text.
local function dissect_command(tree, tvb, offset, available)
    local len = math.min(available, COMMAND_FRAME_SIZE)
    local sub = tree:add(proto, tvb(offset, len), "Command frame")
    sub:add(f.kind, KIND.command):set_generated()
    sub:add(f.sync, tvb(offset, 2))
    if available < COMMAND_FRAME_SIZE then
        if available >= 3 then
            sub:add(f.code, tvb(offset + 2, 1))
        end
        add_unverified_checksum(sub)
        add_length_mismatch(sub, sub, string.format(
            "Command frame of %d bytes; it has %d", COMMAND_FRAME_SIZE, available))
        return len, "command (truncated)"
    end
    sub:add(f.code, tvb(offset + 2, 1))
    local summary = dissect_parameters(sub, tvb, offset)
    local good = add_checksum(sub, tvb, offset + COMMAND_FRAME_SIZE - 1,
        sum8(tvb, offset, COMMAND_FRAME_SIZE - 1))
    sub:append_text(": " .. summary)
    if not good then
        summary = summary .. " [bad checksum]"
    end
    return COMMAND_FRAME_SIZE, summary
end

-- The network message EB 90 len payload sum at `offset`. `followed` says
-- whether a frame follows it in the datagram; otherwise its end must be the
-- datagram's.
local function dissect_net(tree, tvb, offset, available, followed)
    local payload_len = tvb(offset + 2, 1):uint()
    local size = payload_len + 4
    local len = math.min(available, size)
    local sub = tree:add(proto, tvb(offset, len), "Network message")
    sub:add(f.kind, KIND.net):set_generated()
    sub:add(f.sync, tvb(offset, 2))
    local length_item = sub:add(f.length, tvb(offset + 2, 1))
    if available < size then
        if available > 3 then
            sub:add(f.payload, tvb(offset + 3, available - 3))
        end
        add_unverified_checksum(sub)
        add_length_mismatch(sub, length_item, string.format(
            "Length byte says %d payload bytes and a checksum; %d bytes follow it", payload_len,
            available - 3))
        return len, "net (truncated)"
    end
    local summary = string.format("net %d bytes", payload_len)
    if payload_len > 0 then
        local payload = tvb(offset + 3, payload_len)
        local item = sub:add(f.payload, payload)
        -- A command frame wrapped in a message: show what it commands.
        if payload_len == COMMAND_FRAME_SIZE and payload(0, 1):uint() == 0xEB
            and payload(1, 1):uint() == 0x90 then
            local _, inner = dissect_command(item, tvb, offset + 3, COMMAND_FRAME_SIZE)
            summary = summary .. " [" .. inner .. "]"
        end
    end
    local good = add_checksum(sub, tvb, offset + 3 + payload_len,
        sum8(tvb, offset + 3, payload_len))
    if not good then
        summary = summary .. " [bad checksum]"
    end
    if not followed and available > size then
        add_length_mismatch(sub, length_item, string.format(
            "Length byte says %d payload bytes and a checksum; %d bytes follow it", payload_len,
            available - 3))
        summary = summary .. " [length mismatch]"
    end
    sub:append_text(string.format(", %d payload bytes", payload_len))
    return size, summary
end

local function is_host_sync(tvb, offset, available)
    return available >= 2 and tvb(offset, 1):uint() == 0xEB and tvb(offset + 1, 1):uint() == 0x90
end

local function unit_kind(tvb, offset, available)
    if available >= 2 and tvb(offset, 1):uint() == UNIT_SYNC then
        return UNIT_KINDS[tvb(offset + 1, 1):uint()]
    end
    return nil
end

-- The size of the unit's frame at `offset`, or nil while its length byte is
-- still to come.
local function unit_frame_size(tvb, offset, available, kind)
    if kind ~= KIND.reply then
        return RECORD_SIZE
    end
    if available < 4 then
        return nil
    end
    return tvb(offset + 3, 1):uint() + 5
end

local function is_frame_start(tvb, offset, available)
    return is_host_sync(tvb, offset, available) or unit_kind(tvb, offset, available) ~= nil
end

-- Whether the host frame at `offset` is a network message rather than a
-- command frame. A message whose checksum holds wins over a command frame
-- whose checksum fails and the other way round; a command frame is 16 bytes,
-- so otherwise the frame that ends where the datagram does, or where the next
-- frame starts, is the one; of two frames cut short, the shorter.
local function host_frame_is_net(tvb, offset, available)
    if available < 3 then
        return false
    end
    local net_size = tvb(offset + 2, 1):uint() + 4
    local net_fits = available >= net_size
    local command_fits = available >= COMMAND_FRAME_SIZE
    local net_good = net_fits and
        sum8(tvb, offset + 3, net_size - 4) == tvb(offset + net_size - 1, 1):uint()
    local command_good = command_fits and
        sum8(tvb, offset, COMMAND_FRAME_SIZE - 1) == tvb(offset + COMMAND_FRAME_SIZE - 1, 1):uint()
    local function ends_well(size)
        return available == size or
            (available > size and is_frame_start(tvb, offset + size, available - size))
    end
    if net_good ~= command_good then
        return net_good
    end
    if ends_well(COMMAND_FRAME_SIZE) then
        return false
    end
    if ends_well(net_size) then
        return true
    end
    if not net_fits and not command_fits then
        return net_size < COMMAND_FRAME_SIZE
    end
    return not command_fits
end

-- A frame of the unit at `offset`. One that the datagram ends in the middle
-- of is marked split: the unit's stream runs on in the next datagram.
local function dissect_unit(tree, tvb, offset, available, kind)
    local size = unit_frame_size(tvb, offset, available, kind)
    local len = size and math.min(available, size) or available
    local titles = { state = "State frame", target = "Target frame", reply = "Reply frame" }
    local sub = tree:add(proto, tvb(offset, len), titles[kind])
    sub:add(f.kind, kind):set_generated()
    sub:add(f.sync, tvb(offset, 2))
    local summary = kind
    local length_item
    if kind == KIND.reply then
        if available >= 3 then
            sub:add(f.reply, tvb(offset + 2, 1))
        end
        if available >= 4 then
            length_item = sub:add(f.length, tvb(offset + 3, 1))
            local n = tvb(offset + 3, 1):uint()
            if n > REPLY_DATA_MAX then
                add_length_mismatch(sub, length_item, string.format(
                    "Length byte says %d data bytes; a reply holds at most %d, so the decoder drops it",
                    n, REPLY_DATA_MAX))
                summary = summary .. " [length mismatch]"
            end
        end
    end
    local data_start = kind == KIND.reply and 4 or 2
    local data_end = (size or available + 1) - 1
    local present_end = math.min(data_end, available)
    if present_end > data_start then
        sub:add(f.data, tvb(offset + data_start, present_end - data_start))
    end
    if not size or available < size then
        sub:add(f.split, true):set_generated()
        add_unverified_checksum(sub)
        local text
        if size then
            text = string.format("%d of the frame's %d bytes; the rest is in a later datagram",
                available, size)
        else
            text = string.format("%d bytes of the frame; the rest is in a later datagram", available)
        end
        sub:add_proto_expert_info(e.split, text)
        sub:append_text(" (split)")
        return len, summary .. " (split)"
    end
    local good = add_checksum(sub, tvb, offset + size - 1, sum8(tvb, offset, size - 1))
    if not good then
        summary = summary .. " [bad checksum]"
    end
    return size, summary
end

-- Bytes no frame claims: at the start of a datagram they may end a frame
-- that an earlier datagram began.
local function dissect_noise(tree, tvb, offset, len)
    local item = tree:add(f.noise, tvb(offset, len))
    if offset == 0 then
        item:add_proto_expert_info(e.noise, string.format(
            "%d bytes before the first frame: the end of a frame split from an earlier datagram, or noise",
            len))
    else
        item:add_proto_expert_info(e.noise, string.format("%d bytes outside any frame", len))
    end
end

-- A lone 0xEE that ends the datagram may begin a frame of the unit.
local function dissect_lone_sync(tree, tvb, offset)
    local sub = tree:add(proto, tvb(offset, 1), "Unit frame (split)")
    sub:add(f.split, true):set_generated()
    sub:add_proto_expert_info(e.split,
        "The sync byte ends the datagram; the rest of the frame is in a later datagram")
    return 1, "sync (split)"
end

local function next_frame_start(tvb, offset, total)
    for i = offset, total - 1 do
        if is_frame_start(tvb, i, total - i) then
            return i
        end
    end
    if total > offset and tvb(total - 1, 1):uint() == UNIT_SYNC then
        return total - 1
    end
    return nil
end

local function dissect(tvb, pinfo, tree)
    local total = tvb:len()
    local root = tree:add(proto, tvb())
    local summaries = {}
    local frames = 0
    local offset = 0
    while offset < total do
        local start = next_frame_start(tvb, offset, total)
        if start ~= offset then
            local stop = start or total
            dissect_noise(root, tvb, offset, stop - offset)
            offset = stop
        end
        if start then
            local available = total - offset
            local consumed, summary
            if is_host_sync(tvb, offset, available) then
                local net = host_frame_is_net(tvb, offset, available)
                if net then
                    local size = tvb(offset + 2, 1):uint() + 4
                    local followed = available > size and
                        next_frame_start(tvb, offset + size, total) == offset + size
                    consumed, summary = dissect_net(root, tvb, offset, available, followed)
                else
                    consumed, summary = dissect_command(root, tvb, offset, available)
                end
            else
                local kind = unit_kind(tvb, offset, available)
                if kind then
                    consumed, summary = dissect_unit(root, tvb, offset, available, kind)
                else
                    consumed, summary = dissect_lone_sync(root, tvb, offset)
                end
            end
            frames = frames + 1
            summaries[#summaries + 1] = summary
            offset = offset + consumed
        end
    end
    root:append_text(string.format(", %d frame%s", frames, frames == 1 and "" or "s"))
    pinfo.cols.protocol = "NORVAK-QEL"
    pinfo.cols.info = #summaries > 0 and table.concat(summaries, ", ") or "no frame"
    return total
end

function proto.dissector(tvb, pinfo, tree)
    return dissect(tvb, pinfo, tree)
end

-- Claims a datagram on any port only when it starts with a whole frame whose
-- sync bytes and checksum hold, so that other protocols' traffic is left alone.
local function heuristic(tvb, pinfo, tree)
    if not proto.prefs.heuristic then
        return false
    end
    local total = tvb:len()
    local recognised = false
    if is_host_sync(tvb, 0, total) and total >= 4 then
        local net_size = tvb(2, 1):uint() + 4
        recognised = (total >= COMMAND_FRAME_SIZE and
                sum8(tvb, 0, COMMAND_FRAME_SIZE - 1) == tvb(COMMAND_FRAME_SIZE - 1, 1):uint()) or
            (total >= net_size and sum8(tvb, 3, net_size - 4) == tvb(net_size - 1, 1):uint())
    else
        local kind = unit_kind(tvb, 0, total)
        local size = kind and unit_frame_size(tvb, 0, total, kind)
        recognised = size ~= nil and total >= size and
            sum8(tvb, 0, size - 1) == tvb(size - 1, 1):uint()
    end
    if not recognised then
        return false
    end
    dissect(tvb, pinfo, tree)
    return true
end

local udp_table = DissectorTable.get("udp.port")
local registered_port = proto.prefs.udp_port
udp_table:add(registered_port, proto)
udp_table:add_for_decode_as(proto)
proto:register_heuristic("udp", heuristic)

function proto.prefs_changed()
    if proto.prefs.udp_port ~= registered_port then
        if registered_port ~= 0 then
            udp_table:remove(registered_port, proto)
        end
        registered_port = proto.prefs.udp_port
        if registered_port ~= 0 then
            udp_table:add(registered_port, proto)
        end
    end
end
