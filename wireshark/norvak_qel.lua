-- SPDX-License-Identifier: MIT
--
-- Wireshark dissector for the Norvak QEL turret's frames carried over UDP,
-- or in the project's pcapng captures of link type 147 (LINKTYPE_USER0,
-- docs/captures.md) with each packet's direction: the host's 16-byte command
-- frames and network messages, and the unit's state, target and reply
-- frames, several to a packet or split across packets.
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
-- checksum, checksum.status, checksum.bad, length.bad, split, noise,
-- offset (of the frame's first byte in its direction's stream, as qel decode
-- counts it) and direction ("inbound" from the unit, "outbound" to it).
-- For example: norvak_qel.checksum.bad || norvak_qel.length.bad

-- Wireshark runs every Lua plugin in one state: when another copy (the
-- installed plugin and -X lua_script:, say) has registered the protocol, a
-- second registration would be an error, so this copy stands down.
if NORVAK_QEL_DISSECTOR_LOADED then
    return
end
NORVAK_QEL_DISSECTOR_LOADED = true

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
    offset = ProtoField.uint64("norvak_qel.offset", "Stream offset"),
    direction = ProtoField.string("norvak_qel.direction", "Direction"),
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
        return len, "command (truncated)", sub
    end
    sub:add(f.code, tvb(offset + 2, 1))
    local summary = dissect_parameters(sub, tvb, offset)
    local good = add_checksum(sub, tvb, offset + COMMAND_FRAME_SIZE - 1,
        sum8(tvb, offset, COMMAND_FRAME_SIZE - 1))
    sub:append_text(": " .. summary)
    if not good then
        summary = summary .. " [bad checksum]"
    end
    return COMMAND_FRAME_SIZE, summary, sub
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
        return len, "net (truncated)", sub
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
    return size, summary, sub
end

local function is_host_sync(tvb, offset, available)
    return available >= 2 and tvb(offset, 1):uint() == 0xEB and tvb(offset + 1, 1):uint() == 0x90
end

-- Whether the host frame at `offset` is a network message rather than a
-- command frame. A message whose checksum holds wins over a command frame
-- whose checksum fails and the other way round; a command frame is 16 bytes,
-- so otherwise the frame that ends where the region does, or where the next
-- host frame starts, is the one; of two frames cut short, the shorter.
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
            (available > size and is_host_sync(tvb, offset + size, available - size))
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

local TITLES = { state = "State frame", target = "Target frame", reply = "Reply frame" }

-- A whole frame of the unit at `offset`, `size` bytes, or the first four
-- bytes of a reply that the decoder dropped for its length byte.
local function dissect_unit(tree, tvb, offset, size, kind, dropped)
    local sub = tree:add(proto, tvb(offset, size), TITLES[kind])
    sub:add(f.kind, kind):set_generated()
    sub:add(f.sync, tvb(offset, 2))
    local data_start = 2
    if kind == KIND.reply then
        sub:add(f.reply, tvb(offset + 2, 1))
        local length_item = sub:add(f.length, tvb(offset + 3, 1))
        if dropped then
            local n = tvb(offset + 3, 1):uint()
            add_unverified_checksum(sub)
            add_length_mismatch(sub, length_item, string.format(
                "Length byte says %d data bytes; a reply holds at most %d, so the decoder drops it",
                n, REPLY_DATA_MAX))
            sub:append_text(" (dropped at its length byte)")
            return sub, kind .. " [length mismatch]"
        end
        data_start = 4
    end
    if size - 1 > data_start then
        sub:add(f.data, tvb(offset + data_start, size - 1 - data_start))
    end
    local summary = kind
    if not add_checksum(sub, tvb, offset + size - 1, sum8(tvb, offset, size - 1)) then
        summary = summary .. " [bad checksum]"
    end
    return sub, summary
end

-- The bytes of a frame that the packet ends in the middle of: the stream
-- runs on in a later packet of its direction.
local function dissect_piece(tree, tvb, item)
    local len = item.to - item.from
    if item.kind == "sync" then
        local sub = tree:add(proto, tvb(item.from, len), "Unit frame (split)")
        sub:add(f.split, true):set_generated()
        sub:add_proto_expert_info(e.split,
            "The sync byte ends the datagram; the rest of the frame is in a later datagram")
        return sub, "sync (split)"
    end
    local title = TITLES[item.kind] or "Host frame"
    local sub = tree:add(proto, tvb(item.from, len), title .. " (split)")
    if TITLES[item.kind] then
        sub:add(f.kind, item.kind):set_generated()
    end
    local started = item.first >= item.base
    if started and len >= 2 then
        sub:add(f.sync, tvb(item.from, 2))
    end
    if started and item.kind == KIND.reply then
        if len >= 3 then
            sub:add(f.reply, tvb(item.from + 2, 1))
        end
        if len >= 4 then
            sub:add(f.length, tvb(item.from + 3, 1))
        end
    end
    local data_start = item.kind == KIND.reply and 4 or 2
    if not started then
        sub:add(f.data, tvb(item.from, len))
    elseif len > data_start then
        sub:add(f.data, tvb(item.from + data_start, len - data_start))
    end
    sub:add(f.split, true):set_generated()
    add_unverified_checksum(sub)
    local text
    if item.size then
        text = string.format("%d of the frame's %d bytes; the rest is in a later datagram",
            item.held, item.size)
    else
        text = string.format("%d bytes of the frame; the rest is in a later datagram", item.held)
    end
    sub:add_proto_expert_info(e.split, text)
    return sub, (TITLES[item.kind] and item.kind or "host frame") .. " (split)"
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

-- Frame finding. Each direction of a link is one stream: a UDP flow (one
-- source and destination), or the inbound or outbound packets of a capture
-- of link type 147. The unit's frames are found as the library's combined
-- state and target decoder and its reply decoder find them, the two run
-- independently over the same bytes; a frame split across packets is
-- reassembled in the packet that completes it. Every packet's findings are
-- kept by its number on its first dissection, so that dissecting it again,
-- in any order, shows the same.

local function hex(bytes, count)
    local out = {}
    for i = 1, count do
        out[i] = string.format("%02x", bytes[i])
    end
    return table.concat(out)
end

local streams = {}
local findings = {}

function proto.init()
    streams = {}
    findings = {}
end

local function new_unit_stream()
    -- Each decoder holds at most its one partial frame: 32 and 128 bytes.
    return {
        offset = 0,
        combined = { held = 0, first = 0, bytes = {} },
        reply = { held = 0, first = 0, size = 0, bytes = {} },
    }
end

-- The frame `decoder` completes (or drops, `dropped`) with the packet's byte
-- at `at`; `base` is the stream offset of the packet's first byte.
local function ended_frame(decoder, kind, base, at, dropped)
    local item = {
        kind = kind,
        first = decoder.first,
        base = base,
        from = math.max(0, decoder.first - base),
        to = at + 1,
        size = decoder.held,
        dropped = dropped,
    }
    if decoder.first < base then
        item.whole = hex(decoder.bytes, decoder.held)
    end
    return item
end

local function held_piece(decoder, kind, base, len)
    return {
        kind = decoder.held == 1 and "sync" or kind,
        first = decoder.first,
        base = base,
        from = math.max(0, decoder.first - base),
        to = len,
        held = decoder.held,
        size = (kind ~= KIND.reply and RECORD_SIZE) or (decoder.held >= 4 and decoder.size) or nil,
        piece = true,
    }
end

local function find_unit_frames(stream, tvb)
    local len = tvb:len()
    local bytes = tvb:bytes()
    local base = stream.offset
    local c, r = stream.combined, stream.reply
    local items = {}
    for i = 0, len - 1 do
        local b = bytes:get_index(i)
        if c.held == 0 then
            if b == UNIT_SYNC then
                c.held, c.first, c.bytes = 1, base + i, { b }
            end
        elseif c.held == 1 then
            if b == 0x16 or b == 0x18 then
                c.held, c.kind = 2, UNIT_KINDS[b]
                c.bytes[2] = b
            else
                c.held = 0
            end
        else
            c.held = c.held + 1
            c.bytes[c.held] = b
            if c.held == RECORD_SIZE then
                items[#items + 1] = ended_frame(c, c.kind, base, i)
                c.held = 0
            end
        end
        if r.held == 0 then
            if b == UNIT_SYNC then
                r.held, r.first, r.bytes = 1, base + i, { b }
            end
        elseif r.held == 1 then
            r.held = b == 0x19 and 2 or 0
            r.bytes[2] = b
        else
            r.held = r.held + 1
            r.bytes[r.held] = b
            if r.held == 4 then
                r.size = b + 5
                if b > REPLY_DATA_MAX then
                    items[#items + 1] = ended_frame(r, KIND.reply, base, i, true)
                    r.held = 0
                end
            end
            if r.held >= 4 and r.held == r.size then
                items[#items + 1] = ended_frame(r, KIND.reply, base, i)
                r.held = 0
            end
        end
    end
    if c.held > 0 then
        items[#items + 1] = held_piece(c, c.kind, base, len)
    end
    -- Both decoders hold a lone sync byte only when it is the packet's last.
    if r.held > 1 or (r.held == 1 and c.held ~= 1) then
        items[#items + 1] = held_piece(r, KIND.reply, base, len)
    end
    stream.offset = base + len
    return items
end

local function new_host_stream()
    return { offset = 0, held = {} }
end

-- Command frames and network messages sent to the unit, as a stream: a frame
-- waits for the bytes that decide it, at most a network message's 259. The
-- 16-byte command frame whose checksum holds is taken first, then a message
-- whose checksum holds; neither, and it is a command frame with a bad one,
-- known as soon as another frame follows its 16 bytes. A message shorter
-- than 16 bytes is known before them when its checksum holds and another
-- frame follows it.
local function find_host_frames(stream, tvb)
    local len = tvb:len()
    local bytes = tvb:bytes()
    local base = stream.offset
    local held = stream.held
    local behind = #held
    local total = behind + len
    local function get(k)
        if k < behind then
            return held[k + 1]
        end
        return bytes:get_index(k - behind)
    end
    local function sum(from, count)
        local s = 0
        for k = from, from + count - 1 do
            s = (s + get(k)) % 256
        end
        return s
    end
    -- Whether a host frame's sync bytes are at `k`.
    local function follows(k)
        return k + 1 < total and get(k) == 0xEB and get(k + 1) == 0x90
    end
    local items = {}
    local kept = {}
    local k = 0
    while k < total do
        local p = k
        while p < total and not (get(p) == 0xEB and (p + 1 == total or get(p + 1) == 0x90)) do
            p = p + 1
        end
        if p == total then
            break
        end
        local available = total - p
        local kind, size
        local net_size = available >= 3 and get(p + 2) + 4
        if available < COMMAND_FRAME_SIZE and net_size and follows(p + net_size) and
            sum(p + 3, net_size - 4) == get(p + net_size - 1) then
            -- A short message whose checksum holds, and another frame after it.
            kind, size = KIND.net, net_size
        elseif available >= COMMAND_FRAME_SIZE then
            if sum(p, COMMAND_FRAME_SIZE - 1) == get(p + COMMAND_FRAME_SIZE - 1) then
                kind, size = KIND.command, COMMAND_FRAME_SIZE
            elseif available >= net_size then
                if sum(p + 3, net_size - 4) == get(p + net_size - 1) then
                    kind, size = KIND.net, net_size
                else
                    kind, size = KIND.command, COMMAND_FRAME_SIZE
                end
            elseif follows(p + COMMAND_FRAME_SIZE)
                then
                -- Another frame follows the 16 bytes: no longer message.
                kind, size = KIND.command, COMMAND_FRAME_SIZE
            end
        end
        if not kind then
            for j = p, total - 1 do
                kept[#kept + 1] = get(j)
            end
            items[#items + 1] = {
                kind = "host", first = base - behind + p, base = base,
                from = math.max(0, p - behind), to = len, held = available, piece = true,
            }
            break
        end
        local item = {
            kind = kind, first = base - behind + p, base = base,
            from = math.max(0, p - behind), to = math.max(0, p + size - behind), size = size,
        }
        if p < behind then
            local whole = {}
            for j = p, p + size - 1 do
                whole[#whole + 1] = get(j)
            end
            item.whole = hex(whole, size)
        end
        items[#items + 1] = item
        k = p + size
    end
    stream.held = kept
    stream.offset = base + len
    return items
end

-- Host frames of a UDP datagram in the bytes from `from` to `to` that no
-- frame of the unit claims: as the datagram carries them, never split.
local function find_host_frames_in(tvb, from, to, base, items)
    local offset = from
    while offset < to do
        while offset < to and not is_host_sync(tvb, offset, to - offset) do
            offset = offset + 1
        end
        if offset == to then
            return
        end
        local available = to - offset
        local item = { first = base + offset, base = base, from = offset, available = available }
        if host_frame_is_net(tvb, offset, available) then
            item.kind = KIND.net
            item.size = tvb(offset + 2, 1):uint() + 4
            item.followed = available > item.size and
                is_host_sync(tvb, offset + item.size, available - item.size)
        else
            item.kind = KIND.command
            item.size = COMMAND_FRAME_SIZE
        end
        item.to = offset + math.min(item.size, available)
        items[#items + 1] = item
        offset = item.to
    end
end

local function stream_of(key, new)
    local stream = streams[key]
    if not stream then
        stream = new()
        streams[key] = stream
    end
    return stream
end

-- What the packet holds, found on its first dissection: `direction` is
-- "inbound", "outbound" or nil (either: UDP, or a packet without epb_flags).
local function find(tvb, pinfo, key, direction)
    local found = findings[pinfo.number]
    if found then
        return found
    end
    found = { items = {} }
    if direction == "outbound" then
        local stream = stream_of(key, new_host_stream)
        found.base = stream.offset
        found.items = find_host_frames(stream, tvb)
    else
        local stream = stream_of(key, new_unit_stream)
        found.base = stream.offset
        found.items = find_unit_frames(stream, tvb)
    end
    findings[pinfo.number] = found
    return found
end

local DIRECTION_OF = {
    state = "inbound", target = "inbound", reply = "inbound", sync = "inbound",
    command = "outbound", net = "outbound", host = "outbound",
}

-- Shows one found frame; returns the summary for the Info column.
local function dissect_item(root, tvb, item)
    local sub, summary
    local source = tvb
    local offset = item.from
    if item.whole then
        source = ByteArray.new(item.whole):tvb("Reassembled " .. item.kind .. " frame")
        offset = 0
    end
    if item.piece then
        sub, summary = dissect_piece(root, tvb, item)
    elseif item.kind == KIND.command then
        local _
        _, summary, sub = dissect_command(root, source, offset, item.available or item.size)
    elseif item.kind == KIND.net then
        local _
        _, summary, sub = dissect_net(root, source, offset, item.available or item.size,
            item.followed ~= false)
    else
        sub, summary = dissect_unit(root, source, offset, item.size, item.kind, item.dropped)
    end
    sub:add(f.direction, DIRECTION_OF[item.kind]):set_generated()
    sub:add(f.offset, UInt64.new(item.first % 4294967296, math.floor(item.first / 4294967296))):set_generated()
    if item.whole then
        sub:add(f.split, true):set_generated()
        sub:add_proto_expert_info(e.split, string.format(
            "Reassembled: %d of the frame's %d bytes came in earlier packets", item.size - item.to,
            item.size))
        summary = summary .. " (reassembled)"
    end
    return summary
end

local function dissect(tvb, pinfo, tree, key, direction)
    local total = tvb:len()
    local found = find(tvb, pinfo, key, direction)
    local items = {}
    for i, item in ipairs(found.items) do
        items[i] = item
    end
    local covered = {}
    local function cover(item)
        for i = item.from, item.to - 1 do
            covered[i] = true
        end
    end
    -- Host frames of a datagram sit in the bytes the unit's frames leave; a
    -- sync byte that ends the datagram may also end a host frame.
    for _, item in ipairs(items) do
        if item.kind ~= "sync" then
            cover(item)
        end
    end
    if direction == nil then
        local host = {}
        local at = 0
        while at < total do
            if covered[at] then
                at = at + 1
            else
                local stop = at
                while stop < total and not covered[stop] do
                    stop = stop + 1
                end
                find_host_frames_in(tvb, at, stop, found.base, host)
                at = stop
            end
        end
        for _, item in ipairs(host) do
            cover(item)
            items[#items + 1] = item
        end
    end
    for _, item in ipairs(items) do
        if item.kind == "sync" then
            cover(item)
        end
    end
    table.sort(items, function(a, b)
        if a.from ~= b.from then
            return a.from < b.from
        end
        return a.first < b.first
    end)

    local root = tree:add(proto, tvb())
    local summaries = {}
    local noise_at = nil
    local next_item = 1
    for at = 0, total do
        while next_item <= #items and items[next_item].from == at do
            local item = items[next_item]
            summaries[#summaries + 1] = dissect_item(root, tvb, item)
            next_item = next_item + 1
        end
        local outside = at < total and not covered[at]
        if outside and not noise_at then
            noise_at = at
        elseif not outside and noise_at then
            dissect_noise(root, tvb, noise_at, at - noise_at)
            noise_at = nil
        end
    end
    local frames = #items
    root:append_text(string.format(", %d frame%s", frames, frames == 1 and "" or "s"))
    pinfo.cols.protocol = "NORVAK-QEL"
    pinfo.cols.info = #summaries > 0 and table.concat(summaries, ", ") or "no frame"
    return total
end

local function flow_key(pinfo)
    return string.format("udp %s:%d > %s:%d", tostring(pinfo.src), pinfo.src_port,
        tostring(pinfo.dst), pinfo.dst_port)
end

-- Packets of link type 147 carry their direction in epb_flags, which
-- Wireshark hands on as the point-to-point direction.
local P2P_DIR_SENT, P2P_DIR_RECV = 0, 1
local PORT_TYPE_NONE = 0

function proto.dissector(tvb, pinfo, tree)
    if pinfo.port_type ~= PORT_TYPE_NONE then
        return dissect(tvb, pinfo, tree, flow_key(pinfo), nil)
    end
    local direction
    if pinfo.p2p_dir == P2P_DIR_RECV then
        direction = "inbound"
    elseif pinfo.p2p_dir == P2P_DIR_SENT then
        direction = "outbound"
    end
    return dissect(tvb, pinfo, tree, "link " .. (direction or "either"), direction)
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
    elseif total >= 4 and tvb(0, 1):uint() == UNIT_SYNC and UNIT_KINDS[tvb(1, 1):uint()] then
        local size = RECORD_SIZE
        if tvb(1, 1):uint() == 0x19 then
            size = tvb(3, 1):uint() + 5
        end
        recognised = size <= REPLY_DATA_MAX + 5 and total >= size and
            sum8(tvb, 0, size - 1) == tvb(size - 1, 1):uint()
    end
    if not recognised then
        return false
    end
    dissect(tvb, pinfo, tree, flow_key(pinfo), nil)
    return true
end

-- LINKTYPE_USER0, the first of the private link types, is the project's
-- capture format (docs/captures.md).
DissectorTable.get("wtap_encap"):add(wtap.USER0, proto)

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
