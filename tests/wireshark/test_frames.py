# SPDX-License-Identifier: MIT
"""The dissector shows exactly the unit frames that the library finds in the
same bytes: tshark against `qel decode`, which runs the library's combined
and reply decoders over a stream, on random and crafted streams, whole in one
datagram and split across the datagrams of one flow.

Environment: NORVAK_QEL_TSHARK, NORVAK_QEL_QEL and NORVAK_QEL_DISSECTOR name
tshark, the built qel and the dissector.
"""
from __future__ import annotations

import os
import random
import shutil
import subprocess
import xml.etree.ElementTree as ElementTree
from pathlib import Path
from typing import Dict, List, Sequence, Tuple

import pytest

import udp_pcap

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


def tshark(work: Path, pcap: Path, *options: str) -> subprocess.CompletedProcess:
    home = work / "home"
    home.mkdir(exist_ok=True)
    env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"))
    return subprocess.run(
        [TSHARK, *options, "-r", str(pcap), "-T", "pdml"],
        capture_output=True,
        text=True,
        env=env,
        check=True,
        timeout=300,
    )


def dissected(work: Path, pcap: Path, *options: str) -> Dict[int, List[Dict[str, str]]]:
    """Each flow's frames as tshark shows them, by source port: per frame its
    kind, stream offset and checksum status."""
    result = tshark(work, pcap, "-X", f"lua_script:{DISSECTOR}", *options)
    assert "Lua Error" not in result.stdout + result.stderr
    flows: Dict[int, List[Dict[str, str]]] = {}
    for packet in ElementTree.fromstring(result.stdout).iter("packet"):
        port = int(packet.find(".//field[@name='udp.srcport']").get("show"))
        frames = flows.setdefault(port - udp_pcap.FIRST_SOURCE_PORT, [])
        for root in packet.findall("proto[@name='norvak_qel']"):
            for item in root.findall("proto[@name='norvak_qel']"):
                fields = {
                    field.get("name"): field.get("show") for field in item.findall("field")
                }
                frames.append(fields)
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


def test_loaded_twice(tmp_path: Path):
    """The installed plugin and -X lua_script: in one run."""
    plugins = tmp_path / "home" / ".local" / "lib" / "wireshark" / "plugins"
    plugins.mkdir(parents=True)
    shutil.copy(DISSECTOR, plugins / "norvak_qel.lua")
    pcap = tmp_path / "one.pcap"
    udp_pcap.write(str(pcap), [state() + reply()], PORT)
    result = tshark(tmp_path, pcap, "-X", f"lua_script:{DISSECTOR}")
    assert "Lua Error" not in result.stdout + result.stderr
    assert "Protocol already registered" not in result.stderr
    assert result.stdout.count('name="norvak_qel.kind"') == 2
