-- SPDX-License-Identifier: MIT
--
-- Wireshark dissector for the Norvak QEL turret's frames carried over UDP,
-- or in the project's pcapng captures of link type 147 (LINKTYPE_USER0,
-- docs/captures.md) with each packet's direction: the host's 16-byte command
-- frames and network messages, and the unit's state, target and reply
-- frames, several to a packet or split across packets.
--
-- Install: the package puts this file and norvak_qel_facts.lua, which the
-- build writes from the library's headers, in Wireshark's global Lua plugin
-- folder (lib/<multiarch>/wireshark/plugins under the prefix; `tshark -G
-- folders` names it as "Global Lua Plugins"). The two also work together
-- from the personal one (~/.local/lib/wireshark/plugins), or from any folder
-- for one run, as in the build tree's wireshark folder:
--   tshark -X lua_script:build/default/wireshark/norvak_qel.lua -r capture.pcap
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
-- command.words (the qel encode words of the encoder call that builds a
-- command frame, as the stream library describes it: "set-angle 9000
-- -18000", "cmd 0x33"), command.departures (each way the frame departs from
-- what that call builds, as qel prints it: "(bytes 9-14 not zero)"),
-- code, the parameters (yaw, pitch, yaw_rate, pitch_rate, x, y, drift,
-- zoom_speed, video.primary, video.secondary), length, payload, data,
-- checksum, checksum.status, checksum.bad, length.bad, split, noise,
-- offset (of the frame's first byte in its direction's stream, as qel decode
-- counts it) and direction ("inbound" from the unit, "outbound" to it).
-- For example: norvak_qel.checksum.bad || norvak_qel.length.bad, or
-- norvak_qel.command.departures for every command no encoder call builds.

-- Wireshark runs every Lua plugin in one state: when another copy (the
-- installed plugin and -X lua_script:, say) has registered the protocol, a
-- second registration would be an error, so this copy stands down.
if NORVAK_QEL_DISSECTOR_LOADED then
    return
end
NORVAK_QEL_DISSECTOR_LOADED = true

-- The protocol's facts, as the library's public headers define them, from
-- norvak_qel_facts.lua in this file's own folder, which the build writes
-- from those headers; the two files go together. The rest of this file takes
-- them from the names below alone.
local function load_facts()
    local folder = debug.getinfo(1, "S").source:match("^@(.*[/\\])") or ""
    local path = folder .. "norvak_qel_facts.lua"
    -- Wireshark's loadfile looks in its own folders for a file that is not
    -- where it is named, so the file is looked for here first.
    local file, problem = io.open(path)
    if not file then
        error("norvak_qel: the dissector reads the protocol's facts from beside itself: " ..
            problem .. "; copy norvak_qel_facts.lua from the build tree's wireshark folder" ..
            " beside norvak_qel.lua", 0)
    end
    file:close()
    local loaded = assert(loadfile(path))()
    return loaded.facts, loaded.command_codes, loaded.texts
end
-- TEXT: the headers' words of each encoder and departure, by fact name.
local FACTS, CODE_TABLE, TEXT = load_facts()

local HOST_SYNC = { FACTS.HOST_SYNC0, FACTS.HOST_SYNC1 }
local UNIT_SYNC = FACTS.UNIT_SYNC
local UNIT_KIND_STATE = FACTS.KIND_STATE
local UNIT_KIND_TARGET = FACTS.KIND_TARGET
local UNIT_KIND_REPLY = FACTS.KIND_REPLY

local COMMAND_FRAME_SIZE = FACTS.FRAME_SIZE
-- A network message is EB 90 len payload[len] sum.
local NET_OVERHEAD = 4
-- State and target frames.
local RECORD_SIZE = FACTS.RECORD_SIZE
-- A reply is EE 19 reply n data[n] sum.
local REPLY_OVERHEAD = FACTS.REPLY_MIN_SIZE
-- The most data bytes of a reply that the reply decoder's buffer holds.
local REPLY_DATA_MAX = FACTS.REPLY_BUFFER_SIZE - REPLY_OVERHEAD

-- The codes of the commands that carry parameters, which the headers leave
-- to the library's encoders.
local CODE_TRACK_POINT = 0x0D
local CODE_TURN = 0x24
local CODE_ZOOM = 0x25
local CODE_SET_ANGLE = 0x26
local CODE_GYRO_DRIFT = 0x2C
-- Codes 0 to 4 are also the channels of the video switch, which puts its
-- primary channel where the code goes.
local VIDEO_CHANNEL_MAX = 4

-- The library's accepted ranges, both bounds included.
local RANGE = {
    pitch = { FACTS.PITCH_MIN, FACTS.PITCH_MAX },
    yaw = { FACTS.YAW_MIN, FACTS.YAW_MAX },
    rate = { FACTS.TURN_RATE_MIN, FACTS.TURN_RATE_MAX },
    x = { FACTS.TRACK_X_MIN, FACTS.TRACK_X_MAX },
    y = { FACTS.TRACK_Y_MIN, FACTS.TRACK_Y_MAX },
    drift = { FACTS.DRIFT_MIN, FACTS.DRIFT_MAX },
    zoom = { -FACTS.ZOOM_SPEED_MAX, FACTS.ZOOM_SPEED_MAX },
}

-- ---------------------------------------------------------------------------

local proto = Proto("norvak_qel", "Norvak QEL turret protocol")

local KIND = {
    command = "command",
    net = "net",
    state = "state",
    target = "target",
    reply = "reply",
}

local RECORD_KINDS = {
    [UNIT_KIND_STATE] = KIND.state,
    [UNIT_KIND_TARGET] = KIND.target,
}

-- The codes the command code table gives.
local IN_TABLE = {}
for index = 0, #CODE_TABLE do
    IN_TABLE[CODE_TABLE[index]] = true
end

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

local STATUS_BAD, STATUS_GOOD, STATUS_UNVERIFIED = 0, 1, 2

local f = {
    kind = ProtoField.string("norvak_qel.kind", "Kind"),
    sync = ProtoField.uint16("norvak_qel.sync", "Sync", base.HEX),
    code = ProtoField.uint8("norvak_qel.code", "Code", base.HEX, code_names),
    command = ProtoField.string("norvak_qel.command", "Command"),
    command_words = ProtoField.string("norvak_qel.command.words", "Encoder call (qel encode)"),
    command_departures = ProtoField.string("norvak_qel.command.departures",
        "Departures from what the call builds"),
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
    departs = ProtoExpert.new("norvak_qel.command.departs.expert",
        "Command frame that no encoder call builds", expert.group.PROTOCOL,
        expert.severity.WARN),
    noise = ProtoExpert.new("norvak_qel.noise.expert", "Bytes outside any frame",
        expert.group.PROTOCOL, expert.severity.NOTE),
}
proto.experts = e

local DEFAULT_PORT = 5000
proto.prefs.udp_port = Pref.uint("UDP port", DEFAULT_PORT,
    "UDP port whose datagrams are dissected as Norvak QEL frames")
proto.prefs.heuristic = Pref.bool("Try every UDP port", false,
    "Recognise Norvak QEL frames on any UDP port by their sync bytes and checksum")

-- Bytes are read from the packet as one Lua string (offsets below count from
-- 0, as a Tvb's do): a Tvb range is an allocation each, which a dissector
-- that reads every byte cannot afford.
local byte, char, find, format, sub = string.byte, string.char, string.find, string.format,
    string.sub
local HOST_SYNC_BYTES = char(HOST_SYNC[1], HOST_SYNC[2])
local UNIT_SYNC_BYTE = char(UNIT_SYNC)

-- SUMS[n] adds its n arguments, so that the bytes string.byte hands back
-- for a run of up to 32 are summed in one call whatever their number.
local SUMS = {}
for n = 1, 32 do
    local names = {}
    for i = 1, n do
        names[i] = "b" .. i
    end
    SUMS[n] = assert(load(string.format("return function(%s) return %s end",
        table.concat(names, ", "), table.concat(names, " + "))))()
end
local SUM32 = SUMS[32]

-- The 8-bit sum of the `len` bytes of `s` from `offset`.
local function sum8(s, offset, len)
    local sum = 0
    local i, last = offset + 1, offset + len
    while i + 31 <= last do
        sum = sum + SUM32(byte(s, i, i + 31))
        i = i + 32
    end
    if i <= last then
        sum = sum + SUMS[last - i + 1](byte(s, i, last))
    end
    return sum % 256
end

-- Whether the `size`-byte frame at `offset` ends in the 8-bit sum of the
-- bytes before its last. (The decoders check the state and target frames
-- they find on their own, from the bytes they read them with.)
local function sum_holds(s, offset, size)
    return sum8(s, offset, size - 1) == byte(s, offset + size)
end

local function u8(s, offset)
    return byte(s, offset + 1)
end

local function le_int16(s, offset)
    local low, high = byte(s, offset + 1, offset + 2)
    local value = low + high * 256
    return value >= 32768 and value - 65536 or value
end

local function is_host_sync(s, offset, available)
    return available >= 2 and u8(s, offset) == HOST_SYNC[1] and u8(s, offset + 1) == HOST_SYNC[2]
end

-- With no tree to fill (tshark without -V, -T or a filter) only the Info
-- column and the expert entries are wanted. The dissection below then draws
-- its subtrees on this stand-in, which drops every field and hands the expert
-- entries to the packet's real (empty) tree item, and takes its Tvb ranges
-- from a stand-in Tvb, a function, which is called more cheaply than a
-- table: one path of code serves both, at a fraction of the cost. Where a
-- frame has many fields and no entry (the piece of a split frame), they are
-- not drawn at all.
local untreed_root
local NO_TREE = {}
local function no_tree()
    return NO_TREE
end
NO_TREE.add = no_tree
NO_TREE.add_le = no_tree
NO_TREE.append_text = no_tree
NO_TREE.set_generated = no_tree
function NO_TREE.add_proto_expert_info(_, expert_field, text)
    untreed_root:add_proto_expert_info(expert_field, text)
    return NO_TREE
end
local NO_TVB = no_tree

-- Adds the checksum byte at `offset` against the sum the frame should carry.
local function add_checksum(tree, tvb, s, offset, expected)
    local actual = u8(s, offset)
    local item = tree:add(f.checksum, tvb(offset, 1))
    if actual == expected then
        item:append_text(" [correct]")
        tree:add(f.checksum_status, STATUS_GOOD):set_generated()
        return true
    end
    item:append_text(format(" [incorrect, should be 0x%02x]", expected))
    tree:add(f.checksum_computed, expected):set_generated()
    tree:add(f.checksum_status, STATUS_BAD):set_generated()
    tree:add(f.checksum_bad, true):set_generated()
    item:add_proto_expert_info(e.checksum,
        format("Bad checksum 0x%02x, should be 0x%02x", actual, expected))
    return false
end

local function add_unverified_checksum(tree)
    tree:add(f.checksum_status, STATUS_UNVERIFIED):set_generated()
end

-- Whether `value` lies in `range`; flags it on `item` when not.
local function check_range(item, name, value, range)
    if value < range[1] or value > range[2] then
        item:add_proto_expert_info(e.range,
            format("%s %d outside %d..%d: the library never builds this frame",
                name, value, range[1], range[2]))
        return false
    end
    return true
end

local function degrees(hundredths)
    return format("%.2f°", hundredths / 100)
end

-- Adds the signed 16-bit parameter at `offset`; returns its value and
-- whether it lies in `range`.
local function add_int16(tree, field, tvb, s, offset, name, range, suffix)
    local value = le_int16(s, offset)
    local item = tree:add_le(field, tvb(offset, 2))
    if suffix then
        item:append_text(" (" .. suffix(value) .. ")")
    end
    return value, check_range(item, name, value, range)
end

-- Bytes 3 to 14 that the command does not set but that are not 0, which
-- every frame the library builds has 0 (`used` maps offsets to true): flags
-- the first, and returns them as qel prints them, "byte 9", "bytes 9-14" or
-- "bytes 3-4, 9, 12-14" (each run of neighbouring offsets as its first and
-- last), or nil when there are none.
local function check_unused(tree, s, offset, used)
    local runs, count, last = {}, 0, nil
    for i = 3, COMMAND_FRAME_SIZE - 2 do
        local value = u8(s, offset + i)
        if not used[i] and value ~= 0 then
            if count == 0 then
                tree:add_proto_expert_info(e.unused,
                    format("Byte %d is 0x%02x; the command leaves it 0", i, value))
            end
            count = count + 1
            if last == i - 1 then
                local first = runs[#runs]
                runs[#runs] = first:match("^%d+") .. "-" .. i
            else
                runs[#runs + 1] = tostring(i)
            end
            last = i
        end
    end
    if count == 0 then
        return nil
    end
    return (count == 1 and "byte " or "bytes ") .. table.concat(runs, ", ") .. " " ..
        TEXT.DEPARTS_STRAY_BYTES
end

local function offsets(...)
    local set = {}
    for _, i in ipairs({ ... }) do
        set[i] = true
    end
    return set
end

local TWO_PARAMETERS = offsets(3, 4, 5, 6)
local ONE_PARAMETER = offsets(3, 4)
local ZOOM_SPEED = offsets(8)
local SECONDARY_CHANNEL = offsets(7)
local NO_PARAMETER = offsets()

-- Decodes the parameters of one command frame at `offset`. Returns the
-- frame as the stream library's description names it: the `qel encode`
-- words of the encoder call meant (where several calls build the same bytes,
-- the most specific: turn-stop, zoom-stop, switch-video for codes 0 to 4),
-- the bytes that call writes, and whether its arguments lie in its range.
local function dissect_parameters(tree, tvb, s, offset)
    local code = u8(s, offset + 2)
    local at = function(i) return offset + i end
    if code == CODE_SET_ANGLE then
        local yaw, yaw_ok = add_int16(tree, f.yaw, tvb, s, at(3), "yaw", RANGE.yaw, degrees)
        local pitch, pitch_ok = add_int16(tree, f.pitch, tvb, s, at(5), "pitch", RANGE.pitch,
            degrees)
        tree:add(f.command, TEXT.ENCODER_SET_ANGLE):set_generated()
        return format("%s %d %d", TEXT.ENCODER_SET_ANGLE, pitch, yaw), TWO_PARAMETERS, yaw_ok and pitch_ok
    elseif code == CODE_TURN then
        local yaw, yaw_ok = add_int16(tree, f.yaw_rate, tvb, s, at(3), "yaw rate", RANGE.rate)
        local pitch, pitch_ok = add_int16(tree, f.pitch_rate, tvb, s, at(5), "pitch rate",
            RANGE.rate)
        -- Turn stop is turn at rate 0, 0: the same frame.
        if yaw == 0 and pitch == 0 then
            tree:add(f.command, TEXT.ENCODER_TURN_STOP):set_generated()
            return TEXT.ENCODER_TURN_STOP, TWO_PARAMETERS, true
        end
        tree:add(f.command, TEXT.ENCODER_TURN):set_generated()
        return format("%s %d %d", TEXT.ENCODER_TURN, pitch, yaw), TWO_PARAMETERS, yaw_ok and pitch_ok
    elseif code == CODE_TRACK_POINT then
        local x, x_ok = add_int16(tree, f.x, tvb, s, at(3), "x", RANGE.x)
        local y, y_ok = add_int16(tree, f.y, tvb, s, at(5), "y", RANGE.y)
        tree:add(f.command, TEXT.ENCODER_TRACK_POINT):set_generated()
        return format("%s %d %d", TEXT.ENCODER_TRACK_POINT, x, y), TWO_PARAMETERS, x_ok and y_ok
    elseif code == CODE_GYRO_DRIFT then
        local drift, ok = add_int16(tree, f.drift, tvb, s, at(3), "drift", RANGE.drift)
        tree:add(f.command, TEXT.ENCODER_GYRO_DRIFT):set_generated()
        return format("%s %d", TEXT.ENCODER_GYRO_DRIFT, drift), ONE_PARAMETER, ok
    elseif code == CODE_ZOOM then
        local speed = u8(s, at(8))
        if speed >= 128 then
            speed = speed - 256
        end
        local item = tree:add(f.zoom_speed, tvb(at(8), 1))
        local ok = check_range(item, "zoom speed", speed, RANGE.zoom)
        local words
        if speed > 0 then
            words = format("%s %d", TEXT.ENCODER_ZOOM_UP, speed)
            tree:add(f.command, TEXT.ENCODER_ZOOM_UP):set_generated()
        elseif speed < 0 then
            -- Zoom down takes the speed's magnitude and writes it negated.
            words = format("%s %d", TEXT.ENCODER_ZOOM_DOWN, -speed)
            tree:add(f.command, TEXT.ENCODER_ZOOM_DOWN):set_generated()
        else
            words = TEXT.ENCODER_ZOOM_STOP
            tree:add(f.command, words):set_generated()
        end
        return words, ZOOM_SPEED, ok
    end
    tree:add(f.command, code_names[code]):set_generated()
    if code <= VIDEO_CHANNEL_MAX then
        -- Both readings hold: `const N` builds this code with no parameters,
        -- and the video switch writes primary channel N here with its
        -- secondary channel at byte 7; the switch is the one meant.
        local secondary = u8(s, at(7))
        tree:add(f.command, TEXT.ENCODER_SWITCH_VIDEO):set_generated()
        tree:add(f.video_primary, tvb(at(2), 1))
        local item = tree:add(f.video_secondary, tvb(at(7), 1))
        local ok = secondary <= VIDEO_CHANNEL_MAX and (secondary == 0 or secondary ~= code)
        if not ok then
            item:add_proto_expert_info(e.range, format(
                "secondary channel %d: the library sends 0 (none) above %d or equal to the primary",
                secondary, VIDEO_CHANNEL_MAX))
        end
        return format("%s %d %d", TEXT.ENCODER_SWITCH_VIDEO, code, secondary), SECONDARY_CHANNEL, ok
    end
    tree:add(f.params, tvb(at(3), COMMAND_FRAME_SIZE - 4))
    return format("%s 0x%02X", TEXT.ENCODER_CMD, code), NO_PARAMETER, true
end

-- The ways a command frame can depart from what its encoder call builds, in
-- the order of the header's NORVAK_QEL_DEPARTS_ bits, as qel prints them. A
-- frame the dissector finds begins with the host's sync bytes, so it never
-- departs in them.
local DEPARTURES = { "checksum", "stray", "range", "code" }
local DEPARTURE_BIT = {
    checksum = FACTS.DEPARTS_CHECKSUM,
    stray = FACTS.DEPARTS_STRAY_BYTES,
    range = FACTS.DEPARTS_RANGE,
    code = FACTS.DEPARTS_CODE,
}
table.sort(DEPARTURES, function(a, b) return DEPARTURE_BIT[a] < DEPARTURE_BIT[b] end)
local DEPARTURE_TEXT = {
    checksum = "(" .. TEXT.DEPARTS_CHECKSUM .. ")",
    range = "(" .. TEXT.DEPARTS_RANGE .. ")",
    code = "(" .. TEXT.DEPARTS_CODE .. ")",
}

local function add_length_mismatch(tree, item, text)
    tree:add(f.length_bad, true):set_generated()
    item:add_proto_expert_info(e.length, text)
end

-- The 16-byte command frame at `offset`, of which `available` bytes are in
-- the buffer. Returns the Info text, the frame as the stream library
-- describes it (the words of its encoder call and its departures), and the
-- frame's tree.
local function dissect_command(tree, tvb, s, offset, available)
    local len = math.min(available, COMMAND_FRAME_SIZE)
    local sub_tree = tree:add(proto, tvb(offset, len), "Command frame")
    sub_tree:add(f.kind, KIND.command):set_generated()
    sub_tree:add(f.sync, tvb(offset, 2))
    if available < COMMAND_FRAME_SIZE then
        if available >= 3 then
            sub_tree:add(f.code, tvb(offset + 2, 1))
        end
        add_unverified_checksum(sub_tree)
        add_length_mismatch(sub_tree, sub_tree, format(
            "Command frame of %d bytes; it has %d", COMMAND_FRAME_SIZE, available))
        return "command (truncated)", sub_tree
    end
    sub_tree:add(f.code, tvb(offset + 2, 1))
    local words, used, in_range = dissect_parameters(sub_tree, tvb, s, offset)
    local found = {
        checksum = not add_checksum(sub_tree, tvb, s, offset + COMMAND_FRAME_SIZE - 1,
            sum8(s, offset, COMMAND_FRAME_SIZE - 1)),
        range = not in_range,
        code = not IN_TABLE[u8(s, offset + 2)],
    }
    local stray = check_unused(sub_tree, s, offset, used)
    sub_tree:add(f.command_words, words):set_generated()
    local departures = {}
    for _, departure in ipairs(DEPARTURES) do
        if departure == "stray" then
            if stray then
                departures[#departures + 1] = "(" .. stray .. ")"
            end
        elseif found[departure] then
            departures[#departures + 1] = DEPARTURE_TEXT[departure]
        end
    end
    local summary = words
    if #departures > 0 then
        local text = table.concat(departures, " ")
        sub_tree:add(f.command_departures, text):set_generated()
        sub_tree:add_proto_expert_info(e.departs,
            format("No encoder call builds these bytes: %s %s", words, text))
        summary = words .. " " .. text
    end
    sub_tree:append_text(": " .. summary)
    return summary, sub_tree
end

-- The network message EB 90 len payload sum at `offset`. `followed` says
-- whether a frame follows it in the datagram; otherwise its end must be the
-- datagram's. Returns the Info text and the message's tree.
local function dissect_net(tree, tvb, s, offset, available, followed)
    local payload_len = u8(s, offset + 2)
    local size = payload_len + NET_OVERHEAD
    local len = math.min(available, size)
    local sub_tree = tree:add(proto, tvb(offset, len), "Network message")
    sub_tree:add(f.kind, KIND.net):set_generated()
    sub_tree:add(f.sync, tvb(offset, 2))
    local length_item = sub_tree:add(f.length, tvb(offset + 2, 1))
    if available < size then
        if available > 3 then
            sub_tree:add(f.payload, tvb(offset + 3, available - 3))
        end
        add_unverified_checksum(sub_tree)
        add_length_mismatch(sub_tree, length_item, format(
            "Length byte says %d payload bytes and a checksum; %d bytes follow it", payload_len,
            available - 3))
        return "net (truncated)", sub_tree
    end
    local summary = format("net %d bytes", payload_len)
    if payload_len > 0 then
        local item = sub_tree:add(f.payload, tvb(offset + 3, payload_len))
        -- A command frame wrapped in a message: show what it commands.
        if payload_len == COMMAND_FRAME_SIZE and is_host_sync(s, offset + 3, payload_len) then
            local inner = dissect_command(item, tvb, s, offset + 3, COMMAND_FRAME_SIZE)
            summary = summary .. " [" .. inner .. "]"
        end
    end
    local good = add_checksum(sub_tree, tvb, s, offset + 3 + payload_len,
        sum8(s, offset + 3, payload_len))
    if not good then
        summary = summary .. " [bad checksum]"
    end
    if not followed and available > size then
        add_length_mismatch(sub_tree, length_item, format(
            "Length byte says %d payload bytes and a checksum; %d bytes follow it", payload_len,
            available - 3))
        summary = summary .. " [length mismatch]"
    end
    sub_tree:append_text(format(", %d payload bytes", payload_len))
    return summary, sub_tree
end

-- Whether the host frame at `offset` is a network message rather than a
-- command frame. A message whose checksum holds wins over a command frame
-- whose checksum fails and the other way round; a command frame is 16 bytes,
-- so otherwise the frame that ends where the region does, or where the next
-- host frame starts, is the one; of two frames cut short, the shorter.
local function host_frame_is_net(s, offset, available)
    if available < 3 then
        return false
    end
    local net_size = u8(s, offset + 2) + NET_OVERHEAD
    local net_fits = available >= net_size
    local command_fits = available >= COMMAND_FRAME_SIZE
    -- A message's checksum covers its payload alone.
    local net_good = net_fits and sum_holds(s, offset + 3, net_size - NET_OVERHEAD + 1)
    local command_good = command_fits and sum_holds(s, offset, COMMAND_FRAME_SIZE)
    local function ends_well(size)
        return available == size or
            (available > size and is_host_sync(s, offset + size, available - size))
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
-- bytes of a reply that the decoder dropped for its length byte. Without a
-- tree, a frame whose checksum holds has nothing to show but its kind.
local function dissect_unit(tree, tvb, s, offset, size, kind, dropped, treed)
    if not treed and not dropped and sum_holds(s, offset, size) then
        return tree, kind
    end
    local sub_tree = tree:add(proto, tvb(offset, size), TITLES[kind])
    sub_tree:add(f.kind, kind):set_generated()
    sub_tree:add(f.sync, tvb(offset, 2))
    local data_start = 2
    if kind == KIND.reply then
        sub_tree:add(f.reply, tvb(offset + 2, 1))
        local length_item = sub_tree:add(f.length, tvb(offset + 3, 1))
        if dropped then
            add_unverified_checksum(sub_tree)
            add_length_mismatch(sub_tree, length_item, format(
                "Length byte says %d data bytes; a reply holds at most %d, so the decoder drops it",
                u8(s, offset + 3), REPLY_DATA_MAX))
            sub_tree:append_text(" (dropped at its length byte)")
            return sub_tree, kind .. " [length mismatch]"
        end
        data_start = 4
    end
    if size - 1 > data_start then
        sub_tree:add(f.data, tvb(offset + data_start, size - 1 - data_start))
    end
    local summary = kind
    if not add_checksum(sub_tree, tvb, s, offset + size - 1, sum8(s, offset, size - 1)) then
        summary = summary .. " [bad checksum]"
    end
    return sub_tree, summary
end

-- The fields of the piece of a frame that the packet ends in the middle of.
local function piece_tree(tree, tvb, item)
    local len = item.to - item.from
    if item.kind == "sync" then
        local sub_tree = tree:add(proto, tvb(item.from, len), "Unit frame (split)")
        sub_tree:add(f.split, true):set_generated()
        return sub_tree
    end
    local title = TITLES[item.kind] or "Host frame"
    local sub_tree = tree:add(proto, tvb(item.from, len), title .. " (split)")
    if TITLES[item.kind] then
        sub_tree:add(f.kind, item.kind):set_generated()
    end
    local started = item.first >= item.base
    if started and len >= 2 then
        sub_tree:add(f.sync, tvb(item.from, 2))
    end
    if started and item.kind == KIND.reply then
        if len >= 3 then
            sub_tree:add(f.reply, tvb(item.from + 2, 1))
        end
        if len >= 4 then
            sub_tree:add(f.length, tvb(item.from + 3, 1))
        end
    end
    local data_start = item.kind == KIND.reply and 4 or 2
    if not started then
        sub_tree:add(f.data, tvb(item.from, len))
    elseif len > data_start then
        sub_tree:add(f.data, tvb(item.from + data_start, len - data_start))
    end
    sub_tree:add(f.split, true):set_generated()
    add_unverified_checksum(sub_tree)
    return sub_tree
end

-- The bytes of a frame that the packet ends in the middle of: the stream
-- runs on in a later packet of its direction. Its fields are drawn only when
-- `treed`; the expert entry and the summary always.
local function dissect_piece(tree, tvb, item, treed)
    local sub_tree = treed and piece_tree(tree, tvb, item) or tree
    if item.kind == "sync" then
        sub_tree:add_proto_expert_info(e.split,
            "The sync byte ends the datagram; the rest of the frame is in a later datagram")
        return sub_tree, "sync (split)"
    end
    local text
    if item.size then
        text = format("%d of the frame's %d bytes; the rest is in a later datagram",
            item.held, item.size)
    else
        text = format("%d bytes of the frame; the rest is in a later datagram", item.held)
    end
    sub_tree:add_proto_expert_info(e.split, text)
    return sub_tree, (TITLES[item.kind] and item.kind or "host frame") .. " (split)"
end

-- Bytes no frame claims: at the start of a datagram they may end a frame
-- that an earlier datagram began.
local function dissect_noise(tree, tvb, offset, len)
    local item = tree:add(f.noise, tvb(offset, len))
    if offset == 0 then
        item:add_proto_expert_info(e.noise, format(
            "%d bytes before the first frame: the end of a frame split from an earlier datagram, or noise",
            len))
    else
        item:add_proto_expert_info(e.noise, format("%d bytes outside any frame", len))
    end
end

-- Frame finding. Each direction of a link is one stream: a UDP flow (one
-- source and destination), or the inbound or outbound packets of a capture
-- of link type 147. The unit's frames are found as the library's combined
-- state and target decoder and its reply decoder find them, the two run
-- independently over the same bytes; a frame split across packets is
-- reassembled in the packet that completes it.
--
-- A stream's state between packets is its offset and the bytes of the frames
-- it holds unfinished, which are the stream's last bytes: at most a state or
-- target frame and a reply (32 and 128 bytes), or a host frame (259). Each
-- packet keeps, by its number, the state its stream was in before it, and
-- every dissection of the packet finds its frames again from there: in any
-- order, it shows the same, and nothing of the packet's own bytes is kept.
-- A Lua dissector is handed no other packet's bytes, so a revisited packet
-- cannot be found again from an earlier one: its own state must be kept.
--
-- The collector walks every live table slot on each of its cycles, and the
-- dissection of every packet starts cycles, so state kept in tables would
-- make each packet of a long capture cost more than the one before. The
-- packets are kept in blocks of BLOCK_PACKETS consecutive numbers instead:
-- the open block's states sit in two reused arrays, offsets and packed
-- lengths (each decoder's held byte count and where its bytes lie in the
-- block's held bytes), and when the first packet past the block comes, the
-- block becomes three byte arrays: the two arrays joined as decimal numbers
-- (exact for offsets below 10^14, as Lua writes numbers), and the held bytes
-- joined. A byte array is one object to the collector, which never reads it,
-- and its bytes lie outside the Lua heap, so they do not put off the
-- collector's next cycle either: the collector lets the heap grow to twice
-- what it found live before it runs again, and bytes kept in the heap would
-- let as much garbage again pile up, in memory and out of the caches.
-- A block is read back into arrays when one of its packets is revisited,
-- and the last one read is kept, so that a second pass in order reads each
-- once. Both decoders hold bytes that end the stream, so the shorter is the
-- end of the longer and only the longer is kept. A packet first dissected
-- after its block was closed (which Wireshark's first pass, in order, never
-- does) keeps its state on its own.

local concat, floor, max, gmatch, tonumber = table.concat, math.floor, math.max, string.gmatch,
    tonumber
local BLOCK_PACKETS = 4096
-- Above any held byte count (at most a host frame's 259 bytes).
local HELD_SPAN = 1024
-- Above both held byte counts packed as a + b * HELD_SPAN.
local SPOT_SPAN = HELD_SPAN * HELD_SPAN
-- The offset of a packet of the block that is not this protocol's.
local ABSENT = -1

local streams
-- The open block: its index (packet n is in block floor((n - 1) /
-- BLOCK_PACKETS)), the offsets and packed lengths of its packets so far (to
-- `open_count`), its held bytes as a list and their length.
local open_block, open_offsets, open_packed, open_count
local open_held, open_held_count, open_held_bytes
-- Closed blocks by index: { offsets, packed lengths, held bytes }, ByteArrays.
local closed
-- The closed block last read back: its index, offsets, packed and bytes.
local read_block, read_offsets, read_packed, read_bytes
-- States of packets first dissected after their block was closed.
local strays

local function forget_streams()
    streams = {}
    open_block, open_offsets, open_packed, open_count = 0, {}, {}, 0
    open_held, open_held_count, open_held_bytes = {}, 0, 0
    closed = {}
    read_block = nil
    strays = {}
end
forget_streams()
proto.init = forget_streams

-- The open block's held bytes as one string, which stays the first piece of
-- its list, so that looking into it again copies nothing.
local function open_bytes()
    if open_held_count > 1 then
        open_held, open_held_count = { concat(open_held, "", 1, open_held_count) }, 1
    end
    return open_held[1] or ""
end

local function close_block()
    if open_count > 0 then
        closed[open_block] = {
            ByteArray.new(concat(open_offsets, ",", 1, open_count), true),
            ByteArray.new(concat(open_packed, ",", 1, open_count), true),
            ByteArray.new(open_bytes(), true),
        }
    end
    open_offsets, open_packed, open_count = {}, {}, 0
    open_held, open_held_count, open_held_bytes = {}, 0, 0
end

-- The state made of `offset`, the held byte counts packed in `packed`, and
-- the block's held bytes `bytes`.
local function unpacked_state(offset, packed, bytes)
    local a = packed % HELD_SPAN
    local b = floor(packed / HELD_SPAN) % HELD_SPAN
    if a == 0 and b == 0 then
        return { offset, "", "" }
    end
    local last = floor(packed / SPOT_SPAN) + max(a, b)
    return { offset, sub(bytes, last - a + 1, last), sub(bytes, last - b + 1, last) }
end

-- Keeps `state` (offset, held bytes and, for the unit, the reply decoder's)
-- as the state before packet `number`.
local function keep_state(number, state)
    local first, second = state[2], state[3] or ""
    local a, b = #first, #second
    local block = floor((number - 1) / BLOCK_PACKETS)
    if block < open_block then
        strays[number] = { state[1], first, second }
        return
    end
    if block > open_block then
        close_block()
        open_block = block
    end
    local index = number - block * BLOCK_PACKETS
    for k = open_count + 1, index - 1 do
        open_offsets[k], open_packed[k] = ABSENT, 0
    end
    open_count = max(open_count, index)
    open_offsets[index] = state[1]
    if a == 0 and b == 0 then
        open_packed[index] = 0
        return
    end
    local longest = a >= b and first or second
    open_packed[index] = a + b * HELD_SPAN + open_held_bytes * SPOT_SPAN
    open_held_count = open_held_count + 1
    open_held[open_held_count] = longest
    open_held_bytes = open_held_bytes + #longest
end

-- Reads closed block `block` back into arrays, once for a run of revisits.
local function read_back(block)
    if read_block == block then
        return true
    end
    local kept = closed[block]
    if not kept then
        return false
    end
    read_offsets, read_packed, read_bytes = {}, {}, kept[3]:raw()
    local k = 0
    for value in gmatch(kept[1]:raw(), "[^,]+") do
        k = k + 1
        read_offsets[k] = tonumber(value)
    end
    k = 0
    for value in gmatch(kept[2]:raw(), "[^,]+") do
        k = k + 1
        read_packed[k] = tonumber(value)
    end
    read_block = block
    return true
end

-- The state kept before packet `number`, or nothing before its first
-- dissection.
local function kept_state(number)
    local block = floor((number - 1) / BLOCK_PACKETS)
    local index = number - block * BLOCK_PACKETS
    if block == open_block then
        if index > open_count or open_offsets[index] == ABSENT then
            return nil
        end
        return unpacked_state(open_offsets[index], open_packed[index], open_bytes())
    end
    if block < open_block and read_back(block) then
        local offset = read_offsets[index]
        if offset and offset ~= ABSENT then
            return unpacked_state(offset, read_packed[index], read_bytes)
        end
    end
    local stray = strays[number]
    return stray and { stray[1], stray[2], stray[3] }
end

-- Each decoder's view of a frame that starts with the sync byte at `p` (a
-- 1-based index into `s`, whose last byte is at `len`): the index of the
-- frame's last byte and its kind; the index of the last byte looked at and no
-- kind when the sync byte starts nothing; nothing when the frame runs on past
-- `len`. The combined decoder drops a sync byte followed by any other byte
-- than the two kinds, and that byte with it.
local function record_at(s, p, len)
    if p == len then
        return nil
    end
    local kind = RECORD_KINDS[byte(s, p + 1)]
    if not kind then
        return p + 1
    end
    if p + RECORD_SIZE - 1 > len then
        return nil
    end
    return p + RECORD_SIZE - 1, kind
end

-- The reply decoder drops a reply that announces more than REPLY_DATA_MAX
-- bytes at its length byte: the last result says so.
local function reply_at(s, p, len)
    if p == len then
        return nil
    end
    if byte(s, p + 1) ~= UNIT_KIND_REPLY then
        return p + 1
    end
    if p + 3 > len then
        return nil
    end
    local n = byte(s, p + 3)
    if n > REPLY_DATA_MAX then
        return p + 3, KIND.reply, true
    end
    local last = p + n + REPLY_OVERHEAD - 1
    if last > len then
        return nil
    end
    return last, KIND.reply
end

local LONGEST_UNIT_FRAME = REPLY_DATA_MAX + REPLY_OVERHEAD

-- A list of found frames, in order, as four arrays that the dissection of
-- every packet reuses: a table per frame would be a collector's object per
-- frame, more than all the rest of the work on a packet of state frames.
-- Frame n's kind, its first and past-last offsets in the packet, and either
-- false, for a frame of the unit wholly in the packet whose checksum holds
-- (its first byte at stream offset base + from), or its description as
-- dissect_item takes it. The decoders check each frame's checksum as they
-- find it, so that a packet of good frames has nothing more to look at
-- unless a tree is to be filled.
local function found_list()
    return { n = 0, kinds = {}, froms = {}, tos = {}, items = {} }
end

-- Appends the frame described by `item` to `list`.
local function add_item(list, item)
    local n = list.n + 1
    list.n = n
    list.kinds[n], list.froms[n], list.tos[n], list.items[n] = item.kind, item.from, item.to, item
end

-- A frame of the unit from `from` to `to` in the packet whose first byte is
-- at stream offset `base`, as dissect_item takes it.
local function unit_item(kind, from, to, base)
    return { kind = kind, first = base + from, base = base, from = from, to = to,
        size = to - from }
end

-- Frame `k` of `list` as dissect_item takes it.
local function item_of(list, k, base)
    return list.items[k] or unit_item(list.kinds[k], list.froms[k], list.tos[k], base)
end

-- The stream offset of frame `k`'s first byte.
local function first_of(list, k, base)
    local item = list.items[k]
    return item and item.first or base + list.froms[k]
end

-- The two lists of frames, each in order of the frames' first bytes in the
-- packet and then in the stream, as one; `out` is filled unless one list is
-- empty, when the other is the answer.
local function merge_found(a, b, out, base)
    local an, bn = a.n, b.n
    if bn == 0 then
        return a
    elseif an == 0 then
        return b
    end
    local a_froms, b_froms = a.froms, b.froms
    local kinds, froms, tos, items = out.kinds, out.froms, out.tos, out.items
    local n, i, j = 0, 1, 1
    while i <= an or j <= bn do
        local list, k
        if j > bn then
            list, k, i = a, i, i + 1
        elseif i > an then
            list, k, j = b, j, j + 1
        else
            local x, y = a_froms[i], b_froms[j]
            if y < x or (y == x and first_of(b, j, base) < first_of(a, i, base)) then
                list, k, j = b, j, j + 1
            else
                list, k, i = a, i, i + 1
            end
        end
        n = n + 1
        kinds[n], froms[n], tos[n], items[n] = list.kinds[k], list.froms[k], list.tos[k],
            list.items[k]
    end
    out.n = n
    return out
end

-- A decoder's frame begun in earlier packets, `held`, completed from the
-- first bytes of the packet `s`: added to `list`. Returns the index of the
-- packet's byte the decoder goes on from, or nothing and the bytes it holds
-- when the frame runs on past the packet.
local function complete_held(frame_at, held, s, base, list)
    local behind = #held
    if behind == 0 then
        return 1
    end
    local window = held .. sub(s, 1, LONGEST_UNIT_FRAME)
    local last, kind, dropped = frame_at(window, 1, #window)
    if not last then
        return nil, held .. s
    end
    if kind then
        add_item(list, {
            kind = kind, first = base - behind, base = base, from = 0, to = last - behind,
            size = last, dropped = dropped, whole = sub(window, 1, last),
        })
    end
    return last - behind + 1
end

-- The piece of a frame that a decoder holds at the end of the packet.
local function held_piece(held, kind, base, len, size)
    local first = base + len - #held
    return {
        kind = #held == 1 and "sync" or kind, first = first, base = base,
        from = math.max(0, first - base), to = len, held = #held, size = size, piece = true,
    }
end

local function record_piece(held, base, len)
    return held_piece(held, RECORD_KINDS[byte(held, 2)], base, len, RECORD_SIZE)
end

local function reply_piece(held, base, len)
    local n = #held >= 4 and byte(held, 4)
    return held_piece(held, KIND.reply, base, len, n and n + REPLY_OVERHEAD)
end

local REPLY_START = char(UNIT_SYNC, UNIT_KIND_REPLY)

-- Whether the reply decoder, going on from byte `from`, stands on the sync
-- byte at `at`: the sync bytes just before it, back to `from`, pair up (a
-- sync byte followed by any byte but the reply's kind is dropped with that
-- byte), so an odd run of them ends on one that takes `at` with it.
local function reply_decoder_at(s, from, at)
    local k = at - 1
    while k >= from and byte(s, k) == UNIT_SYNC do
        k = k - 1
    end
    return (at - 1 - k) % 2 == 0
end

-- Where the reply decoder, going on from byte `from` of the packet `s` of
-- `len` bytes, next stands on a sync byte that starts a reply or that ends
-- the packet, or nothing: a search for the reply's first two bytes passes
-- over every other frame at once.
local function next_reply(s, from, len)
    local at = find(s, REPLY_START, from, true)
    while at do
        if at == from or byte(s, at - 1) ~= UNIT_SYNC or reply_decoder_at(s, from, at) then
            return at
        end
        from = at + 1
        at = find(s, REPLY_START, from, true)
    end
    if byte(s, len) == UNIT_SYNC and reply_decoder_at(s, from, len) then
        return len
    end
    return nil
end

-- Both decoders over the packet `s` of `len` bytes, the combined one from
-- its byte `ri` on and the reply decoder from `qi` (nil for one still
-- holding a frame that runs on past the packet, whose held bytes are then
-- given): adds their frames to `list` in order of their first bytes and
-- returns the bytes each holds after the packet. The two go through the
-- packet side by side, the one behind first, each as record_at and reply_at
-- would on its own.
local function run_decoders(s, len, ri, qi, base, list, records_held, replies_held)
    local kinds, froms, tos, items = list.kinds, list.froms, list.tos, list.items
    local n = list.n
    -- The combined decoder's next sync byte, the reply decoder's next reply.
    local rp = ri and find(s, UNIT_SYNC_BYTE, ri, true)
    if ri and not rp then
        records_held = ""
    end
    local qp = qi and next_reply(s, qi, len)
    if qi and not qp then
        replies_held = ""
    end
    while rp or qp do
        if rp and (not qp or rp <= qp) then
            -- The combined decoder reads the bytes of the frame its sync
            -- byte starts and the byte after them in one call (fewer where
            -- the packet ends first): the kind, the checksum and whether
            -- the next frame follows straight on.
            local b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15, b16,
                b17, b18, b19, b20, b21, b22, b23, b24, b25, b26, b27, b28, b29, b30, b31, b32,
                after = byte(s, rp, rp + RECORD_SIZE)
            local kind = RECORD_KINDS[b2]
            if not b2 or (kind and not b32) then
                records_held = sub(s, rp)
                n = n + 1
                local item = record_piece(records_held, base, len)
                kinds[n], froms[n], tos[n], items[n] = item.kind, item.from, item.to, item
                rp = nil
            else
                -- The byte the decoder goes on from, and its index.
                local resume, at = b3, rp + 2
                if kind then
                    local last = rp + RECORD_SIZE - 1
                    n = n + 1
                    kinds[n], froms[n], tos[n] = kind, rp - 1, last
                    items[n] = (b1 + b2 + b3 + b4 + b5 + b6 + b7 + b8 + b9 + b10 + b11 + b12 + b13 +
                        b14 + b15 + b16 + b17 + b18 + b19 + b20 + b21 + b22 + b23 + b24 + b25 +
                        b26 + b27 + b28 + b29 + b30 + b31 - b32) % 256 ~= 0 and
                        unit_item(kind, rp - 1, last, base)
                    resume, at = after, last + 1
                end
                if resume == UNIT_SYNC then
                    rp = at
                else
                    rp = resume and find(s, UNIT_SYNC_BYTE, at + 1, true)
                    if not rp then
                        records_held = ""
                    end
                end
            end
        else
            -- A reply's sync and kind bytes at qp, or a sync byte that ends
            -- the packet.
            local last
            if qp + 3 <= len then
                local count = byte(s, qp + 3)
                if count > REPLY_DATA_MAX then
                    last = qp + 3
                else
                    last = qp + count + REPLY_OVERHEAD - 1
                end
            end
            if last and last <= len then
                n = n + 1
                kinds[n], froms[n], tos[n] = KIND.reply, qp - 1, last
                if last == qp + 3 then
                    local item = unit_item(KIND.reply, qp - 1, last, base)
                    item.dropped = true
                    items[n] = item
                else
                    items[n] = sum8(s, qp - 1, last - qp) ~= byte(s, last) and
                        unit_item(KIND.reply, qp - 1, last, base)
                end
                qp = next_reply(s, last + 1, len)
                if not qp then
                    replies_held = ""
                end
            else
                replies_held = sub(s, qp)
                -- Both decoders hold a lone sync byte only when it is the
                -- packet's last; it is shown once.
                if #replies_held > 1 or #records_held ~= 1 then
                    n = n + 1
                    local item = reply_piece(replies_held, base, len)
                    kinds[n], froms[n], tos[n], items[n] = item.kind, item.from, item.to, item
                end
                qp = nil
            end
        end
    end
    list.n = n
    return records_held, replies_held
end

-- The list each packet's unit frames are found in.
local packet_found = found_list()

-- The unit's frames in the packet, from the stream's `state` before it
-- (offset, the combined decoder's held bytes, the reply decoder's); returns
-- them in order and the state after the packet.
local function find_unit_frames(state, s, len)
    local base = state[1]
    local found = packet_found
    found.n = 0
    -- What the packet completes of frames begun before it comes first, and
    -- of a frame that runs on past it, the piece: each starts the packet, in
    -- the order of their first bytes in the stream.
    local ri, records_held = complete_held(record_at, state[2], s, base, found)
    if not ri then
        add_item(found, record_piece(records_held, base, len))
    end
    local qi, replies_held = complete_held(reply_at, state[3], s, base, found)
    if not qi then
        add_item(found, reply_piece(replies_held, base, len))
    end
    if found.n == 2 and found.items[2].first < found.items[1].first then
        local items = found.items
        items[1], items[2] = items[2], items[1]
        found.kinds[1], found.kinds[2] = items[1].kind, items[2].kind
        found.froms[1], found.froms[2] = items[1].from, items[2].from
        found.tos[1], found.tos[2] = items[1].to, items[2].to
    end
    records_held, replies_held = run_decoders(s, len, ri, qi, base, found, records_held,
        replies_held)
    return found, { base + len, records_held, replies_held }
end

-- Command frames and network messages sent to the unit, as a stream: a frame
-- waits for the bytes that decide it, at most a network message's 259. The
-- 16-byte command frame whose checksum holds is taken first, then a message
-- whose checksum holds; neither, and it is a command frame with a bad one,
-- known as soon as another frame follows its 16 bytes. A message shorter
-- than 16 bytes is known before them when its checksum holds and another
-- frame follows it. `state` is the stream's offset and held bytes; the
-- frames go to `list`.
local function find_host_frames(state, s, len, list)
    local base, held = state[1], state[2]
    local behind = #held
    local data = behind > 0 and held .. s or s
    local total = behind + len
    -- Whether a host frame's sync bytes are at `k`.
    local function follows(k)
        return k + 1 < total and is_host_sync(data, k, total - k)
    end
    list.n = 0
    local kept = ""
    local k = 0
    while k < total do
        -- The next sync pair, or its first byte as the last one held.
        local p = find(data, HOST_SYNC_BYTES, k + 1, true)
        if p then
            p = p - 1
        elseif u8(data, total - 1) == HOST_SYNC[1] then
            p = total - 1
        else
            break
        end
        local available = total - p
        local kind, size
        local net_size = available >= 3 and u8(data, p + 2) + NET_OVERHEAD
        if available < COMMAND_FRAME_SIZE and net_size and follows(p + net_size) and
            sum_holds(data, p + 3, net_size - NET_OVERHEAD + 1) then
            -- A short message whose checksum holds, and another frame after it.
            kind, size = KIND.net, net_size
        elseif available >= COMMAND_FRAME_SIZE then
            if sum_holds(data, p, COMMAND_FRAME_SIZE) then
                kind, size = KIND.command, COMMAND_FRAME_SIZE
            elseif available >= net_size then
                if sum_holds(data, p + 3, net_size - NET_OVERHEAD + 1) then
                    kind, size = KIND.net, net_size
                else
                    kind, size = KIND.command, COMMAND_FRAME_SIZE
                end
            elseif follows(p + COMMAND_FRAME_SIZE) then
                -- Another frame follows the 16 bytes: no longer message.
                kind, size = KIND.command, COMMAND_FRAME_SIZE
            end
        end
        if not kind then
            kept = sub(data, p + 1)
            add_item(list, {
                kind = "host", first = base - behind + p, base = base,
                from = math.max(0, p - behind), to = len, held = available, piece = true,
            })
            break
        end
        local item = {
            kind = kind, first = base - behind + p, base = base,
            from = math.max(0, p - behind), to = math.max(0, p + size - behind), size = size,
        }
        if p < behind then
            item.whole = sub(data, p + 1, p + size)
        end
        add_item(list, item)
        k = p + size
    end
    return list, { base + len, kept }
end

-- Host frames of a UDP datagram in the bytes from `from` to `to` that no
-- frame of the unit claims, as the datagram carries them, never split: added
-- to `list`.
local function find_host_frames_in(s, from, to, base, list)
    local offset = from
    while offset < to do
        local p = find(s, HOST_SYNC_BYTES, offset + 1, true)
        if not p or p >= to then
            return
        end
        offset = p - 1
        local available = to - offset
        local item = { first = base + offset, base = base, from = offset, available = available }
        if host_frame_is_net(s, offset, available) then
            item.kind = KIND.net
            item.size = u8(s, offset + 2) + NET_OVERHEAD
            item.followed = available > item.size and
                is_host_sync(s, offset + item.size, available - item.size)
        else
            item.kind = KIND.command
            item.size = COMMAND_FRAME_SIZE
        end
        item.to = offset + math.min(item.size, available)
        add_item(list, item)
        offset = item.to
    end
end

-- The packet's frames in order, and the stream offset of its first byte:
-- `direction` is "inbound", "outbound" or nil (either: UDP, or a packet
-- without epb_flags).
local host_found, datagram_found = found_list(), found_list()

local function find_frames(s, len, pinfo, key, direction)
    local number = pinfo.number
    local state = kept_state(number)
    local first_dissection = not state
    if first_dissection then
        state = streams[key] or { 0, "", "" }
        keep_state(number, state)
    end
    local items, after
    if direction == "outbound" then
        items, after = find_host_frames(state, s, len, host_found)
    else
        items, after = find_unit_frames(state, s, len)
    end
    if first_dissection then
        streams[key] = after
    end
    return items, state[1]
end

local DIRECTION_OF = {
    state = "inbound", target = "inbound", reply = "inbound", sync = "inbound",
    command = "outbound", net = "outbound", host = "outbound",
}

-- Shows one found frame; returns the summary for the Info column. `treed`
-- says whether `tvb` and `root` are the packet's own.
local function dissect_item(root, tvb, s, item, treed)
    local sub_tree, summary
    local source, bytes = tvb, s
    local offset = item.from
    if item.whole then
        bytes = item.whole
        offset = 0
        if treed then
            source = ByteArray.new(item.whole, true):tvb("Reassembled " .. item.kind .. " frame")
        end
    end
    if item.piece then
        sub_tree, summary = dissect_piece(root, tvb, item, treed)
    elseif item.kind == KIND.command then
        summary, sub_tree = dissect_command(root, source, bytes, offset,
            item.available or item.size)
    elseif item.kind == KIND.net then
        summary, sub_tree = dissect_net(root, source, bytes, offset,
            item.available or item.size, item.followed ~= false)
    else
        sub_tree, summary = dissect_unit(root, source, bytes, offset, item.size, item.kind,
            item.dropped, treed)
    end
    if treed then
        sub_tree:add(f.direction, DIRECTION_OF[item.kind]):set_generated()
        sub_tree:add(f.offset, UInt64.new(item.first % 4294967296,
            math.floor(item.first / 4294967296))):set_generated()
    end
    if item.whole then
        if treed then
            sub_tree:add(f.split, true):set_generated()
        end
        sub_tree:add_proto_expert_info(e.split, format(
            "Reassembled: %d of the frame's %d bytes came in earlier packets", item.size - item.to,
            item.size))
        summary = summary .. " (reassembled)"
    end
    return summary
end

-- The Info column's pieces, one a frame, reused by every packet.
local summaries = {}

local function dissect(tvb, pinfo, tree, key, direction)
    local total = tvb:len()
    local s = tvb:raw()
    local found, base = find_frames(s, total, pinfo, key, direction)
    local froms, tos, items = found.froms, found.tos, found.items
    -- Host frames of a datagram sit in the bytes the unit's frames leave; a
    -- sync byte that ends the datagram may also end a host frame.
    if direction == nil then
        host_found.n = 0
        local at = 0
        for k = 1, found.n do
            if found.kinds[k] ~= "sync" then
                if froms[k] > at then
                    find_host_frames_in(s, at, froms[k], base, host_found)
                end
                at = math.max(at, tos[k])
            end
        end
        if at < total then
            find_host_frames_in(s, at, total, base, host_found)
        end
        found = merge_found(found, host_found, datagram_found, base)
        froms, tos, items = found.froms, found.tos, found.items
    end

    local root = tree:add(proto, tvb())
    -- An item of no tree has no text.
    local treed = root.text ~= nil
    local view, source = root, tvb
    if not treed then
        untreed_root = root
        view, source = NO_TREE, NO_TVB
    end
    local kinds = found.kinds
    local frames = found.n
    local at = 0
    for k = 1, frames do
        local from, to = froms[k], tos[k]
        if from > at then
            dissect_noise(view, source, at, from - at)
        end
        -- Without a tree, a frame of the unit wholly in the packet whose
        -- checksum holds shows nothing but its kind.
        if not treed and not items[k] then
            summaries[k] = kinds[k]
        else
            summaries[k] = dissect_item(view, source, s, item_of(found, k, base), treed)
        end
        if to > at then
            at = to
        end
    end
    if at < total then
        dissect_noise(view, source, at, total - at)
    end
    if treed then
        root:append_text(format(", %d frame%s", frames, frames == 1 and "" or "s"))
    end
    pinfo.cols.protocol = "NORVAK-QEL"
    pinfo.cols.info = frames > 0 and concat(summaries, ", ", 1, frames) or "no frame"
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
    local s = tvb:raw()
    local recognised = false
    if is_host_sync(s, 0, total) and total >= 4 then
        local net_size = u8(s, 2) + NET_OVERHEAD
        recognised = (total >= COMMAND_FRAME_SIZE and sum_holds(s, 0, COMMAND_FRAME_SIZE)) or
            (total >= net_size and sum_holds(s, 3, net_size - NET_OVERHEAD + 1))
    elseif total >= 4 and u8(s, 0) == UNIT_SYNC and
        (RECORD_KINDS[u8(s, 1)] or u8(s, 1) == UNIT_KIND_REPLY) then
        local size = RECORD_SIZE
        if u8(s, 1) == UNIT_KIND_REPLY then
            size = u8(s, 3) + REPLY_OVERHEAD
        end
        recognised = size <= LONGEST_UNIT_FRAME and total >= size and sum_holds(s, 0, size)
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
