# SPDX-License-Identifier: MIT
"""The dissector names each command frame as the stream library describes it
(norvak_qelCommandDescribe): norvak_qel.command.words holds the `qel encode`
words of the encoder call, norvak_qel.command.departures and an expert entry
each way the bytes depart from it, as qel prints them. Checked against the
shared table of described frames and, on random frames valid and spoiled,
against the library through the Python package's describe_command.

The frames go in the outbound packets of a capture of link type 147, each
packet a frame followed by a turn-stop, so that a frame with a bad checksum
is known to be a command frame within its packet.

Environment: as test_frames.py.
"""
from __future__ import annotations

import json
import random
import xml.etree.ElementTree as ElementTree
from pathlib import Path
from typing import Dict, List, Optional, Tuple

import norvak_qel
from norvak_qel import capture, commands
from norvak_qel._facts import FACTS
from test_frames import DISSECTOR, tshark

TABLE = Path(__file__).resolve().parents[2] / "tests" / "support" / "command_descriptions.json"
SEPARATOR = norvak_qel.turn_stop()
# Each packet: a frame, then the separator, a command frame as long.
STRIDE = 2 * len(SEPARATOR)
HOST_SYNC = bytes([FACTS["HOST_SYNC0"], FACTS["HOST_SYNC1"]])
DEPARTS_EXPERT = "norvak_qel.command.departs.expert"

# A frame as the dissector shows it: kind, words, departures and the message
# of its departures' expert entry (None where it has none).
Shown = Tuple[str, Optional[str], Optional[str], Optional[str]]


def departures_expert(item: ElementTree.Element) -> Optional[str]:
    for entry in item.findall("field[@name='_ws.expert']"):
        if entry.find(f"field[@name='{DEPARTS_EXPERT}']") is not None:
            return entry.find("field[@name='_ws.expert.message']").get("show")
    return None


def shown_by_offset(work: Path, frames: List[bytes]) -> Dict[int, Shown]:
    """Every host frame tshark shows in a capture of the frames, each in an
    outbound packet of its own with SEPARATOR after it, by stream offset."""
    records = [
        capture.Record(10.0 + i, capture.OUTBOUND, frame + SEPARATOR)
        for i, frame in enumerate(frames)
    ]
    pcap = work / "commands.pcapng"
    capture.write(pcap, records)
    result = tshark(work, pcap, "-X", f"lua_script:{DISSECTOR}")
    assert "Lua Error" not in result.stdout + result.stderr
    shown: Dict[int, Shown] = {}
    for item in ElementTree.fromstring(result.stdout).iter("proto"):
        fields = {f.get("name"): f.get("show") for f in item.findall("field")}
        if "norvak_qel.offset" not in fields:
            continue
        offset = int(fields["norvak_qel.offset"])
        assert offset not in shown, f"two frames at offset {offset}"
        shown[offset] = (
            fields.get("norvak_qel.kind", "host"),
            fields.get("norvak_qel.command.words"),
            fields.get("norvak_qel.command.departures"),
            departures_expert(item),
        )
    return shown


def as_described(words: str, departures: str) -> Shown:
    """What the dissector must show of a command frame the library describes
    so."""
    if not departures:
        return ("command", words, None, None)
    return ("command", words, departures,
            f"No encoder call builds these bytes: {words} {departures}")


def check_separators(shown: Dict[int, Shown], count: int) -> None:
    for i in range(count):
        assert shown[i * STRIDE + len(SEPARATOR)] == as_described("turn-stop", "")


def test_the_shared_table(tmp_path: Path):
    rows = json.loads(TABLE.read_text())["descriptions"]
    shown = shown_by_offset(tmp_path, [bytes.fromhex(row["bytes"]) for row in rows])
    not_found = 0
    for i, row in enumerate(rows):
        at = shown.get(i * STRIDE)
        if bytes.fromhex(row["bytes"]).startswith(HOST_SYNC):
            assert at == as_described(row["words"], row["departures"]), row["name"]
        else:
            # Host frames are found by their sync bytes: without them, the
            # 16 bytes are no frame.
            assert row["departures"].startswith(f"(not {HOST_SYNC.hex(' ').upper()})"), row["name"]
            assert at is None, row["name"]
            not_found += 1
    assert 0 < not_found < len(rows)
    check_separators(shown, len(rows))


# The highest video channel: table indexes 0 to it are also the channels.
# The header says so only in words, so it is spelled here.
LAST_CHANNEL = 4
# The byte of a frame that holds its command code.
CODE_AT = 2

# Codes of every kind of reading: the video channels, the commands with
# parameters (as their encoders write them), codes of the table and codes
# outside it.
PARAMETER_CODES = sorted({
    frame[CODE_AT]
    for frame in (norvak_qel.set_angle(0, 0), norvak_qel.turn(0, 0), norvak_qel.track_point(0, 0),
                  norvak_qel.gyro_drift(0), norvak_qel.zoom_up(1), norvak_qel.zoom_down(1),
                  norvak_qel.zoom_stop(), norvak_qel.turn_stop())
})
OTHER_CODES = [code for code in commands.COMMAND_CODES[LAST_CHANNEL + 1 :]
               if code and code not in PARAMETER_CODES]
OUTSIDE_CODES = [code for code in range(256) if code not in commands.COMMAND_CODES]
CODES = sorted({*commands.COMMAND_CODES[: LAST_CHANNEL + 1], *PARAMETER_CODES, OTHER_CODES[0],
                OTHER_CODES[-1], OUTSIDE_CODES[0], OUTSIDE_CODES[len(OUTSIDE_CODES) // 2],
                OUTSIDE_CODES[-1]})
RANGES = [commands.PITCH_RANGE, commands.YAW_RANGE, commands.TURN_RATE_RANGE,
          commands.TRACK_X_RANGE, commands.TRACK_Y_RANGE, commands.DRIFT_RANGE]
# Just outside each range, and the ends of the int16 a parameter is.
OUT_OF_RANGE = sorted({-32768, 32767, *(low - 1 for low, _ in RANGES),
                       *(high + 1 for _, high in RANGES)})
ZOOM = commands.ZOOM_SPEED_MAX
# Zoom speed bytes at the edges of a speed up and of one down (its negative),
# and of a signed byte.
ZOOM_SPEED_BYTES = [ZOOM, ZOOM + 1, 0x7F, 0x80, (-ZOOM - 1) % 256, -ZOOM % 256]


def built(rng: random.Random) -> bytes:
    """A frame an encoder builds, its arguments anywhere in range, bounds
    included."""
    def pick(low: int, high: int) -> int:
        return rng.choice([low, high, 0, rng.randint(low, high)])

    makers = [
        lambda: norvak_qel.set_angle(pick(*commands.PITCH_RANGE), pick(*commands.YAW_RANGE)),
        lambda: norvak_qel.turn(pick(*commands.TURN_RATE_RANGE), pick(*commands.TURN_RATE_RANGE)),
        lambda: norvak_qel.track_point(pick(*commands.TRACK_X_RANGE),
                                       pick(*commands.TRACK_Y_RANGE)),
        lambda: norvak_qel.gyro_drift(pick(*commands.DRIFT_RANGE)),
        lambda: norvak_qel.zoom_up(pick(1, ZOOM)),
        lambda: norvak_qel.zoom_down(pick(1, ZOOM)),
        norvak_qel.zoom_stop,
        norvak_qel.turn_stop,
        lambda: norvak_qel.switch_video(rng.randint(0, LAST_CHANNEL),
                                        rng.randint(0, LAST_CHANNEL)),
        lambda: norvak_qel.cmd(rng.choice(CODES + [rng.randrange(256)])),
        lambda: norvak_qel.cmd_const(rng.randrange(commands.COMMAND_COUNT)),
    ]
    return rng.choice(makers)()


# The checksum byte, the frame's last.
LAST = commands.FRAME_SIZE - 1


def spoiled(rng: random.Random) -> bytes:
    """A frame with the host's sync bytes that an encoder may not build: a
    built one with its code, parameter bytes, arguments or checksum changed."""
    frame = bytearray(built(rng))
    for _ in range(rng.randint(1, 3)):
        change = rng.randrange(5)
        if change == 0:
            frame[CODE_AT] = rng.choice(CODES + [rng.randrange(256)])
        elif change == 1:
            frame[rng.randint(CODE_AT + 1, LAST)] = rng.choice([0x01, 0x80, 0xFF,
                                                                rng.randrange(256)])
        elif change == 2:
            at = rng.choice([3, 5])
            value = rng.choice(OUT_OF_RANGE + [rng.randint(-32768, 32767)])
            frame[at : at + 2] = value.to_bytes(2, "little", signed=True)
        elif change == 3:
            frame[8] = rng.choice(ZOOM_SPEED_BYTES + [rng.randrange(256)])
        else:
            frame[7] = rng.randint(0, 8)
    frame[LAST] = sum(frame[:LAST]) % 256
    if rng.randrange(3) == 0:
        frame[LAST] = (frame[LAST] + rng.randint(1, 255)) % 256
    return bytes(frame)


def test_random_frames_as_the_library_describes_them(tmp_path: Path):
    rng = random.Random(33)
    frames = [built(rng) if rng.randrange(3) == 0 else spoiled(rng) for _ in range(1500)]
    shown = shown_by_offset(tmp_path, frames)
    seen, messages = set(), 0
    for i, frame in enumerate(frames):
        described = norvak_qel.describe_command(frame)
        at = shown[i * STRIDE]
        if at[0] == "net":
            # A frame of a bad checksum whose bytes also make a network
            # message with a good one is that message.
            assert described.departures & norvak_qel.Departure.CHECKSUM, frame.hex(" ")
            messages += 1
            continue
        assert at == as_described(described.words, described.departure_text), frame.hex(" ")
        seen.update(d for d in norvak_qel.Departure if d in described.departures)
        if described.valid:
            seen.add("valid")
    # Every departure the dissector can show, and valid frames, were met.
    assert seen == {"valid", *(d for d in norvak_qel.Departure if d != norvak_qel.Departure.SYNC)}
    assert messages < len(frames) // 20
    check_separators(shown, len(frames))
