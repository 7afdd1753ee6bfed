# SPDX-License-Identifier: MIT
"""The dissector shows exactly the unit frames that the library finds in the
same bytes: tshark against `qel decode`, which runs the library's combined
and reply decoders over a stream, on random and crafted streams, whole in one
datagram and split across the datagrams of one flow.

Captures of link type 147 (pcapng, written by norvak_qel.capture) carry
both directions: the unit's frames inbound, the host's command frames and
network messages outbound, each direction one stream.

Environment: NORVAK_QEL_TSHARK, NORVAK_QEL_QEL and NORVAK_QEL_DISSECTOR name
tshark, the built qel and the dissector; the package norvak_qel must be
importable (NORVAK_QEL_LIBRARY naming the built library).
"""
from __future__ import annotations

import json
import os
import random
import shutil
import subprocess
import xml.etree.ElementTree as ElementTree
from pathlib import Path
from typing import Dict, List, Sequence, Tuple

import pytest

import norvak_qel
import udp_pcap
from norvak_qel import capture

TSHARK = os.environ.get("NORVAK_QEL_TSHARK", "")
QEL = os.environ.get("NORVAK_QEL_QEL", "")
DISSECTOR = os.environ.get("NORVAK_QEL_DISSECTOR", "")
if not (TSHARK and QEL and DISSECTOR):
    raise pytest.UsageError(
        "NORVAK_QEL_TSHARK, NORVAK_QEL_QEL and NORVAK_QEL_DISSECTOR must name tshark, qel "
        "and the dissector"
    )

PORT = 5000
UNIT_KINDS = ("state", "target", "reply")
GOOD = "1"
SPLIT = "2"  # the checksum status of the piece of a frame a packet ends in

# A frame as both sides name it: stream offset of its first byte and kind.
Found = Tuple[int, str]


def frame(kind: int, body: bytes) -> bytes:
    head = bytes([0xEE, kind]) + body
    return head + bytes([sum(head) % 256])


def state(body: bytes = bytes(range(1, 30))) -> bytes:
    return frame(0x16, body)


def target(body: bytes = bytes(range(0x40, 0x5D))) -> bytes:
    return frame(0x18, body)


def reply(data: bytes = b"\x01\x02\x03", reply_byte: int = 0x33) -> bytes:
    return frame(0x19, bytes([reply_byte, len(data)]) + data)


def damaged(good: bytes) -> bytes:
    return good[:-1] + bytes([(good[-1] + 1) % 256])


def random_stream(rng: random.Random, size: int) -> bytes:
    """Bytes rich in sync and kind bytes, with whole frames of every kind,
    good and damaged, long replies and host frames planted among them."""
    alphabet = [0xEE, 0x16, 0x18, 0x19, 0xEB, 0x90, 0x00, 0x7B, 0x7C, 0xFF]
    out = bytearray()
    while len(out) < size:
        pick = rng.randrange(10)
        if pick < 4:
            out += bytes(
                rng.choice(alphabet) if rng.randrange(2) else rng.randrange(256)
                for _ in range(rng.randrange(1, 12))
            )
        elif pick == 4:
            out += state(rng.randbytes(29))
        elif pick == 5:
            out += target(rng.randbytes(29))
        elif pick == 6:
            out += reply(rng.randbytes(rng.randrange(0, 124)), rng.randrange(256))
        elif pick == 7:
            # A reply announcing more than 123 data bytes, then its "data".
            out += bytes([0xEE, 0x19, rng.randrange(256), rng.randrange(124, 256)])
        elif pick == 8:
            good = rng.choice([state(rng.randbytes(29)), reply(rng.randbytes(5))])
            out += damaged(good)
        else:
            body = bytes([0xEB, 0x90, rng.randrange(256)]) + bytes(12)
            out += body + bytes([sum(body) % 256])
    return bytes(out[:size])


def library_frames(work: Path, stream: bytes) -> List[Found]:
    """The valid frames that qel decode, and so the library, finds."""
    path = work / "stream.bin"
    path.write_bytes(stream)
    result = subprocess.run(
        [QEL, "decode", str(path)], capture_output=True, text=True, check=True, timeout=60
    )
    found = []
    for line in result.stdout.splitlines():
        offset, kind, _ = line.split(" ", 2)
        found.append((int(offset), kind))
    return found


def run_tshark(work: Path, pcap: Path, *options: str) -> subprocess.CompletedProcess:
    home = work / "home"
    home.mkdir(exist_ok=True)
    env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"))
    return subprocess.run(
        [TSHARK, *options, "-r", str(pcap)],
        capture_output=True,
        text=True,
        env=env,
        check=True,
        timeout=300,
    )


def tshark(work: Path, pcap: Path, *options: str) -> subprocess.CompletedProcess:
    return run_tshark(work, pcap, *options, "-T", "pdml")


def shown_frames(work: Path, pcap: Path, *options: str) -> List[Tuple[ElementTree.Element, list]]:
    """Each packet with its frames as tshark shows them: per frame its fields
    by name (kind, offset, direction, checksum status, ...)."""
    result = tshark(work, pcap, "-X", f"lua_script:{DISSECTOR}", *options)
    assert "Lua Error" not in result.stdout + result.stderr
    packets = []
    for packet in ElementTree.fromstring(result.stdout).iter("packet"):
        frames = []
        for root in packet.findall("proto[@name='norvak_qel']"):
            for item in root.findall("proto[@name='norvak_qel']"):
                frames.append({f.get("name"): f.get("show") for f in item.findall("field")})
        packets.append((packet, frames))
    return packets


def dissected(work: Path, pcap: Path, *options: str) -> Dict[int, List[Dict[str, str]]]:
    """Each UDP flow's frames, by flow number."""
    flows: Dict[int, List[Dict[str, str]]] = {}
    for packet, frames in shown_frames(work, pcap, *options):
        port = int(packet.find(".//field[@name='udp.srcport']").get("show"))
        flows.setdefault(port - udp_pcap.FIRST_SOURCE_PORT, []).extend(frames)
    return flows


def good_unit_frames(frames: List[Dict[str, str]]) -> List[Found]:
    return [
        (int(f["norvak_qel.offset"]), f["norvak_qel.kind"])
        for f in frames
        if f.get("norvak_qel.kind") in UNIT_KINDS and f.get("norvak_qel.checksum.status") == GOOD
    ]


def split(rng: random.Random, stream: bytes) -> List[bytes]:
    pieces, at = [], 0
    while at < len(stream):
        size = rng.choice([1, 2, 3, rng.randrange(1, 40), rng.randrange(1, 200)])
        pieces.append(stream[at : at + size])
        at += size
    return pieces


def check_flows(work: Path, streams: Sequence[bytes], datagrams: List[bytes], flows: List[int]):
    pcap = work / "flows.pcap"
    udp_pcap.write(str(pcap), datagrams, PORT, flows=flows)
    shown = dissected(work, pcap)
    for index, stream in enumerate(streams):
        expected = library_frames(work, stream)
        actual = good_unit_frames(shown.get(index, []))
        assert sorted(actual) == sorted(expected), f"stream {index}: {stream.hex(' ')}"
        assert len(actual) == len(expected)


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_random_streams_whole(tmp_path: Path, seed: int):
    rng = random.Random(seed)
    streams = [random_stream(rng, rng.randrange(1, 600)) for _ in range(60)]
    check_flows(tmp_path, streams, list(streams), list(range(len(streams))))


@pytest.mark.parametrize("seed", [4, 5, 6])
def test_random_streams_split_across_datagrams(tmp_path: Path, seed: int):
    rng = random.Random(seed)
    streams = [random_stream(rng, rng.randrange(1, 1500)) for _ in range(20)]
    datagrams, flows = [], []
    pieces = [split(rng, stream) for stream in streams]
    # The flows' datagrams interleave: each flow keeps its own stream.
    while any(pieces):
        index = rng.choice([i for i, left in enumerate(pieces) if left])
        datagrams.append(pieces[index].pop(0))
        flows.append(index)
    check_flows(tmp_path, streams, datagrams, flows)


LONG_REPLY = bytes([0xEE, 0x19, 0x01, 0x7C]) + bytes(range(124)) + b"\x00"

CRAFTED = [
    ("a reply announcing 124 bytes, then frames", [LONG_REPLY[:20] + state() + target() + reply()]),
    ("a long reply's bytes hold frames", [bytes([0xEE, 0x19, 0, 0xFF]) + state() + reply()]),
    ("a stray sync before a frame", [b"\xee" + state() + b"\xee" + reply() + b"\xee" + target() + reply(b"")]),
    ("a stray sync and a byte before a target", [b"\xee\x01" + target() + reply(b"")]),
    ("two syncs before a state", [b"\xee\xee" + state()[1:] + reply(b"")]),
    ("a reply inside a damaged state", [damaged(state(bytes(2) + reply(b"") + bytes(22)))]),
    ("a reply inside a good state", [state(bytes(2) + reply(b"") + bytes(22))]),
    ("a state inside a long reply", [reply(state() + bytes(10))]),
    ("a frame split after its sync byte", [state()[:1], state()[1:] + reply()]),
    ("a reply split before its length byte", [reply()[:3], reply()[3:], target()]),
    ("a reply split into single bytes", [bytes([b]) for b in reply(bytes(range(100)))]),
    ("a long reply split at its length byte", [LONG_REPLY[:3], LONG_REPLY[3:10] + state()]),
    ("the longest reply", [reply(bytes(123))]),
    ("runs of sync bytes before replies",
     [b"\xee" + reply() + b"\xee\xee" + reply() + b"\xee\xee\xee" + reply(b"\x01") + state()]),
    ("an odd run of sync bytes ends a datagram", [state() + b"\xee\xee\xee", reply()[1:] + target()]),
    ("an even run of sync bytes ends a datagram", [state() + b"\xee\xee", reply() + b"\xee\xee"]),
]


@pytest.mark.parametrize("datagrams", [c[1] for c in CRAFTED], ids=[c[0] for c in CRAFTED])
def test_crafted_streams(tmp_path: Path, datagrams: List[bytes]):
    stream = b"".join(datagrams)
    assert library_frames(tmp_path, stream), "each crafted stream holds a valid frame"
    check_flows(tmp_path, [stream], datagrams, [0] * len(datagrams))


def test_reply_announcing_too_many_bytes_is_shown_dropped(tmp_path: Path):
    pcap = tmp_path / "long.pcap"
    udp_pcap.write(str(pcap), [LONG_REPLY[:20] + state()], PORT)
    frames = dissected(tmp_path, pcap)[0]
    assert [(f["norvak_qel.kind"], f.get("norvak_qel.length.bad")) for f in frames] == [
        ("reply", "1"),
        ("state", None),
    ]


FACTS = Path(DISSECTOR).with_name("norvak_qel_facts.lua")


def test_loaded_twice(tmp_path: Path):
    """The installed plugin and -X lua_script: in one run. Wireshark also
    runs the facts file in the plugin folder as a plugin of its own."""
    plugins = tmp_path / "home" / ".local" / "lib" / "wireshark" / "plugins"
    plugins.mkdir(parents=True)
    shutil.copy(DISSECTOR, plugins / "norvak_qel.lua")
    shutil.copy(FACTS, plugins / "norvak_qel_facts.lua")
    pcap = tmp_path / "one.pcap"
    udp_pcap.write(str(pcap), [state() + reply()], PORT)
    result = tshark(tmp_path, pcap, "-X", f"lua_script:{DISSECTOR}")
    assert "Lua Error" not in result.stdout + result.stderr
    assert "Protocol already registered" not in result.stderr
    assert result.stdout.count('name="norvak_qel.kind"') == 2


def test_without_its_facts_file_the_dissector_says_what_is_missing(tmp_path: Path):
    alone = tmp_path / "alone" / "norvak_qel.lua"
    alone.parent.mkdir()
    shutil.copy(DISSECTOR, alone)
    pcap = tmp_path / "one.pcap"
    udp_pcap.write(str(pcap), [state()], PORT)
    result = run_tshark(tmp_path, pcap, "-X", f"lua_script:{alone}")
    errors = result.stdout + result.stderr
    assert f"{alone.parent}/norvak_qel_facts.lua" in errors
    assert "norvak_qel" not in run_tshark(tmp_path, pcap, "-G", "protocols").stdout.split()


def host_stream(rng: random.Random, count: int) -> Tuple[bytes, List[Tuple[int, str]]]:
    """Command frames and network messages the library builds, back to back,
    and where each begins."""
    out, starts = bytearray(), []
    for _ in range(count):
        pick = rng.randrange(4)
        if pick == 0:
            made, kind = norvak_qel.set_angle(rng.randrange(-9000, 9001), 0), "command"
        elif pick == 1:
            made, kind = norvak_qel.turn(rng.randrange(-1000, 1001), 5), "command"
        elif pick == 2:
            made, kind = norvak_qel.zoom_up(rng.randrange(101)), "command"
        else:
            made, kind = norvak_qel.net_message(rng.randbytes(rng.randrange(0, 40))), "net"
        starts.append((len(out), kind))
        out += made
    # A command frame is known at its 16th byte, a message only by what
    # follows it.
    starts.append((len(out), "command"))
    return bytes(out + norvak_qel.zoom_stop()), starts


def interleaved(rng: random.Random, inbound: bytes, outbound: bytes) -> List[capture.Record]:
    pieces = [
        [(capture.INBOUND, p) for p in split(rng, inbound)],
        [(capture.OUTBOUND, p) for p in split(rng, outbound)],
    ]
    # Whole microseconds, the capture's resolution.
    records, microseconds = [], 1_700_000_000_000_000
    while any(pieces):
        direction, data = rng.choice([p for p in pieces if p]).pop(0)
        microseconds += rng.randrange(1, 5000)
        records.append(capture.Record(microseconds / 1e6, direction, data))
    return records


def by_direction(packets, direction: str) -> List[Dict[str, str]]:
    return [f for _, frames in packets for f in frames if f.get("norvak_qel.direction") == direction]


@pytest.mark.parametrize("seed", [7, 8])
def test_pcapng_both_directions(tmp_path: Path, seed: int):
    rng = random.Random(seed)
    inbound = random_stream(rng, 3000)
    outbound, starts = host_stream(rng, 60)
    records = interleaved(rng, inbound, outbound)
    pcap = tmp_path / "link.pcapng"
    capture.write(pcap, records)
    packets = shown_frames(tmp_path, pcap)
    assert len(packets) == len(records)
    unit = by_direction(packets, "inbound")
    assert sorted(good_unit_frames(unit)) == sorted(library_frames(tmp_path, inbound))
    host = [
        (int(f["norvak_qel.offset"]), f["norvak_qel.kind"], f["norvak_qel.checksum.status"])
        for f in by_direction(packets, "outbound")
        if f["norvak_qel.checksum.status"] != SPLIT
    ]
    assert host == [(offset, kind, GOOD) for offset, kind in starts]
    assert list(capture.read(pcap)) == records


STATE, REPLY = state(), reply()
COMMAND = bytes.fromhex("eb 90 26 28 23 b0 b9 00 00 00 00 00 00 00 00 55")
NET = bytes.fromhex("eb 90 03 01 02 03 06")

# Captures of a few packets and the frames tshark must show in each: kind,
# direction and checksum status (1 good, 0 bad, 2 split), in packet order.
PCAPNG_CASES = [
    (
        "a state split across inbound packets, commands between",
        [("inbound", STATE[:7]), ("outbound", COMMAND), ("inbound", STATE[7:] + REPLY)],
        [[("state", "inbound", "2")], [("command", "outbound", "1")],
         [("state", "inbound", "1"), ("reply", "inbound", "1")]],
    ),
    (
        "a command split across outbound packets, telemetry between",
        [("outbound", COMMAND[:3]), ("inbound", STATE), ("outbound", COMMAND[3:] + NET + COMMAND)],
        [[("host", "outbound", "2")], [("state", "inbound", "1")],
         [("command", "outbound", "1"), ("net", "outbound", "1"), ("command", "outbound", "1")]],
    ),
    (
        "damaged frames each way",
        [("inbound", damaged(STATE) + damaged(REPLY)), ("outbound", damaged(COMMAND) + COMMAND)],
        [[("state", "inbound", "0"), ("reply", "inbound", "0")],
         [("command", "outbound", "0"), ("command", "outbound", "1")]],
    ),
    (
        "unit bytes outbound are no unit frames",
        [("outbound", STATE), ("inbound", COMMAND)],
        [[], []],
    ),
]


@pytest.mark.parametrize(
    "packets,expected", [c[1:] for c in PCAPNG_CASES], ids=[c[0] for c in PCAPNG_CASES]
)
def test_pcapng_cases(tmp_path: Path, packets, expected):
    records = [capture.Record(10.0 + i, d, data) for i, (d, data) in enumerate(packets)]
    pcap = tmp_path / "case.pcapng"
    capture.write(pcap, records)
    shown = shown_frames(tmp_path, pcap)
    actual = [
        [
            (f.get("norvak_qel.kind", "host"), f["norvak_qel.direction"],
             f["norvak_qel.checksum.status"])
            for f in frames
        ]
        for _, frames in shown
    ]
    assert actual == expected
    for _, frames in shown:
        for f in frames:
            assert (f["norvak_qel.checksum.status"] == "0") == (f.get("norvak_qel.checksum.bad") == "1")


# Per packet: each frame's offset, kind, checksum status and direction.
FRAME_FIELDS = tuple(
    option
    for name in ("frame.number", "norvak_qel.offset", "norvak_qel.kind",
                 "norvak_qel.checksum.status", "norvak_qel.direction")
    for option in ("-e", name)
)


def long_capture(work: Path, rng: random.Random, inbound_size: int, commands: int):
    """A capture of both directions, most packets ending inside a frame, and
    its records."""
    inbound = random_stream(rng, inbound_size)
    outbound, _ = host_stream(rng, commands)
    records = interleaved(rng, inbound, outbound)
    pcap = work / "long.pcapng"
    capture.write(pcap, records)
    return pcap, records


def test_second_pass_shows_what_the_first_pass_found(tmp_path: Path):
    """tshark -2 dissects every packet again from the stream state its first
    pass kept for it. Over some thousands of packets, both ways and most of
    them ending inside a frame (more than the dissector keeps in one block of
    states), the second pass shows each packet as one pass does."""
    pcap, records = long_capture(tmp_path, random.Random(11), 150_000, 300)
    assert len(records) > 5000
    options = ("-X", f"lua_script:{DISSECTOR}", "-T", "fields", *FRAME_FIELDS)
    one_pass = run_tshark(tmp_path, pcap, *options)
    two_passes = run_tshark(tmp_path, pcap, "-2", *options)
    assert "Lua Error" not in one_pass.stderr + two_passes.stderr
    lines = one_pass.stdout.splitlines()
    assert len(lines) == len(records)
    assert sum("state" in line and "inbound" in line for line in lines) > 1000
    assert sum("outbound" in line for line in lines) > 100
    assert two_passes.stdout.splitlines() == lines


SHARKD = str(Path(TSHARK).with_name("sharkd"))


def sharkd_fields(work: Path, pcap: Path, numbers: Sequence[int]) -> List[str]:
    """The FRAME_FIELDS of each packet in `numbers`, dissected by sharkd in
    that order after its first pass over the capture, each line as tshark -T
    fields writes it. sharkd takes Lua plugins from the personal plugin
    folder only."""
    home = work / "sharkd-home"
    plugins = home / ".local" / "lib" / "wireshark" / "plugins"
    plugins.mkdir(parents=True, exist_ok=True)
    for name in ("norvak_qel.lua", "norvak_qel_facts.lua"):
        shutil.copy(Path(DISSECTOR).with_name(name), plugins / name)
    # Request ids are positive; each frame's is its place in `numbers` plus 2.
    requests = [{"jsonrpc": "2.0", "id": 1, "method": "load", "params": {"file": str(pcap)}}]
    requests += [
        {"jsonrpc": "2.0", "id": k + 2, "method": "frame",
         "params": {"frame": number, "proto": True}}
        for k, number in enumerate(numbers)
    ]
    env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"))
    result = subprocess.run(
        [SHARKD, "-"], input="".join(json.dumps(r) + "\n" for r in requests),
        capture_output=True, text=True, env=env, check=True, timeout=300,
    )
    assert "Lua Error" not in result.stdout + result.stderr
    replies = [json.loads(line) for line in result.stdout.splitlines() if line.startswith("{")]
    assert [(r["id"], "result" in r) for r in replies] == [(k + 1, True) for k in range(len(requests))]
    names = FRAME_FIELDS[1::2][1:]
    lines = []
    for number, reply in zip(numbers, replies[1:]):
        values: Dict[str, List[str]] = {name: [] for name in names}
        pending = list(reply["result"]["tree"])
        while pending:
            node = pending.pop(0)
            name, _, value = node.get("f", "").partition(" == ")
            if name in values:
                values[name].append(value.strip('"'))
            pending[:0] = node.get("n", [])
        lines.append("\t".join([str(number), *(",".join(values[n]) for n in names)]))
    return lines


@pytest.mark.skipif(not Path(SHARKD).exists(), reason="no sharkd beside tshark")
def test_packets_revisited_out_of_order_show_what_the_first_pass_found(tmp_path: Path):
    """Wireshark dissects a packet again whenever it is shown, in any order.
    sharkd, after its first pass, dissects packets picked at random from all
    over a capture of some thousands, then some of them again, the last and
    the first: each shows what tshark's one pass shows."""
    rng = random.Random(12)
    pcap, records = long_capture(tmp_path, rng, 280_000, 500)
    # More than two blocks of states, so that revisits go back and forth
    # between blocks that are no longer being filled.
    assert len(records) > 10_000
    one_pass = run_tshark(tmp_path, pcap, "-X", f"lua_script:{DISSECTOR}", "-T", "fields",
                          *FRAME_FIELDS).stdout.splitlines()
    numbers = rng.sample(range(1, len(records) + 1), 300)
    numbers += rng.sample(numbers, 100) + [len(records), 1]
    expected = [one_pass[n - 1] for n in numbers]
    assert sum("state" in line for line in expected) > 100
    assert sharkd_fields(tmp_path, pcap, numbers) == expected


# tshark's packet list reduced to the number and the Info column.
INFO_COLUMN = 'gui.column.format:"No.","%m","Info","%i"'


@pytest.mark.parametrize("seed", [9, 10])
def test_without_a_tree_the_same_summaries_and_experts(tmp_path: Path, seed: int):
    """With no tree to fill (plain tshark -r, or -z expert) the dissector
    drops the fields: the Info column and the expert entries stay those it
    gives with a tree, which a display filter makes it fill."""
    rng = random.Random(seed)
    streams = [random_stream(rng, 2500) for _ in range(2)]
    pieces = [split(rng, stream) for stream in streams]
    datagrams, flows = [], []
    while any(pieces):
        index = rng.choice([i for i, left in enumerate(pieces) if left])
        datagrams.append(pieces[index].pop(0))
        flows.append(index)
    udp = tmp_path / "flows.pcap"
    udp_pcap.write(str(udp), datagrams, PORT, flows=flows)
    link = tmp_path / "link.pcapng"
    capture.write(link, interleaved(rng, random_stream(rng, 3000), host_stream(rng, 60)[0]))
    for pcap in (udp, link):
        # Each view with a word it must show: the kind of some frame, the
        # protocol of some expert entry.
        for view, shown in ((("-o", INFO_COLUMN), "state"), (("-q", "-z", "expert"), "NORVAK_QEL")):
            options = ("-X", f"lua_script:{DISSECTOR}", *view)
            untreed = run_tshark(tmp_path, pcap, *options)
            treed = run_tshark(tmp_path, pcap, *options, "-Y", "frame")
            assert "Lua Error" not in untreed.stdout + untreed.stderr
            assert shown in untreed.stdout
            assert sorted(untreed.stdout.splitlines()) == sorted(treed.stdout.splitlines()), (
                f"{pcap.name} {' '.join(view)}")
