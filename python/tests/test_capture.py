# SPDX-License-Identifier: MIT
"""norvak_qel.capture: pcapng written and read back, raw files, corrupt
captures reported by block offset, and the per-second rates."""
from __future__ import annotations

import struct
import sys
from pathlib import Path

import pytest

from norvak_qel import TelemetryDecoder, capture

RECORDS = [
    capture.Record(1_700_000_000.000001, capture.INBOUND, bytes.fromhex("ee16") + bytes(29) + b"\x04"),
    capture.Record(1_700_000_000.5, capture.OUTBOUND, bytes(range(16))),
    capture.Record(1_700_000_001.25, capture.INBOUND, b""),
    capture.Record(1_700_000_002.0, capture.INBOUND, bytes(65507)),
]
HAS_COUNTS = hasattr(TelemetryDecoder, "counts")
needs_counts = pytest.mark.skipif(not HAS_COUNTS, reason="the decoders have no .counts yet")


def test_round_trip(tmp_path: Path):
    path = tmp_path / "link.pcapng"
    assert capture.write(path, RECORDS) == len(RECORDS)
    assert capture.is_pcapng(path)
    assert list(capture.read(path)) == RECORDS


def test_layout(tmp_path: Path):
    path = tmp_path / "one.pcapng"
    capture.write(path, RECORDS[1:2])
    data = path.read_bytes()
    shb_length = struct.unpack_from("<I", data, 4)[0]
    link_type, _, snaplen = struct.unpack_from("<HHI", data, shb_length + 8)
    assert (link_type, snaplen) == (147, 0)
    # epb_flags of the packet: option 2, 4 bytes, outbound.
    assert data[-16:-4] == struct.pack("<HHI", 2, 4, 2) + bytes(4)


def test_raw_file_is_one_record(tmp_path: Path):
    path = tmp_path / "raw.bin"
    path.write_bytes(b"\xee\x19\x44\x00\x4b")
    assert list(capture.read(path)) == [capture.Record(0.0, capture.INBOUND, path.read_bytes())]


def good_capture(tmp_path: Path) -> bytes:
    path = tmp_path / "good.pcapng"
    capture.write(path, RECORDS[:2])
    return path.read_bytes()


# Each corruption of a two-packet capture: the bytes, the block offset named
# and words of the problem.
def corrupt_cases():
    def shb_len(data):
        return struct.unpack_from("<I", data, 4)[0]

    def last_block(data):
        return len(data) - struct.unpack_from("<I", data, len(data) - 4)[0]

    return [
        ("truncated in a packet", lambda d: d[:-10], last_block, "truncated"),
        ("truncated block header", lambda d: d + b"\x06\x00", lambda d: len(d), "block header"),
        ("trailer differs", lambda d: d[:-4] + b"\x00\x00\x00\x00", last_block,
         "at its end"),
        ("length not a multiple of 4", lambda d: d[: shb_len(d) + 4] + struct.pack("<I", 21)
         + d[shb_len(d) + 8 :], lambda d: shb_len(d), "multiple of 4"),
        ("other link type", lambda d: d[: shb_len(d) + 8] + struct.pack("<H", 1)
         + d[shb_len(d) + 10 :], lambda d: shb_len(d), "LINKTYPE_ETHERNET"),
        ("no byte-order magic", lambda d: d[:8] + bytes(4) + d[12:], lambda d: 0, "byte-order"),
    ]


@pytest.mark.parametrize("corrupt,offset,problem", [c[1:] for c in corrupt_cases()],
                         ids=[c[0] for c in corrupt_cases()])
def test_corrupt_capture_names_the_block(tmp_path: Path, corrupt, offset, problem):
    data = good_capture(tmp_path)
    path = tmp_path / "bad.pcapng"
    path.write_bytes(corrupt(data))
    with pytest.raises(capture.CaptureError) as caught:
        list(capture.read(path))
    assert caught.value.offset == offset(data)
    assert problem in caught.value.problem
    assert f"offset {offset(data)}" in str(caught.value)


def frame(kind: int, body: bytes) -> bytes:
    head = bytes([0xEE, kind]) + body
    return head + bytes([sum(head) % 256])


STATE = frame(0x16, bytes(29))
REPLY = frame(0x19, b"\x33\x01\x07")
BAD_REPLY = REPLY[:-1] + bytes([(REPLY[-1] + 1) % 256])


def telemetry(tmp_path: Path) -> Path:
    path = tmp_path / "telemetry.pcapng"
    capture.write(path, [
        capture.Record(100.0, capture.INBOUND, STATE + STATE[:10]),
        capture.Record(100.5, capture.OUTBOUND, bytes(16)),
        capture.Record(100.9, capture.INBOUND, STATE[10:] + REPLY),
        capture.Record(102.2, capture.INBOUND, BAD_REPLY + STATE),
    ])
    return path


@needs_counts
def test_rates_per_second(tmp_path: Path):
    assert capture.rates(capture.read(telemetry(tmp_path))) == [
        capture.Second(0, 2, 0, 1, 0),
        capture.Second(1, 0, 0, 0, 0),
        capture.Second(2, 1, 0, 0, 1),
    ]


@needs_counts
def test_table(tmp_path: Path, capsys):
    assert capture.main([str(telemetry(tmp_path))]) == 0
    lines = capsys.readouterr().out.splitlines()
    assert lines[0].split() == ["second", "state", "target", "reply", "damaged"]
    assert [line.split() for line in lines[1:]] == [
        ["0", "2", "0", "1", "0"], ["1", "0", "0", "0", "0"], ["2", "1", "0", "0", "1"]]


@needs_counts
def test_plot(tmp_path: Path):
    pytest.importorskip("matplotlib")
    image = tmp_path / "rates.png"
    assert capture.main([str(telemetry(tmp_path)), "--plot", str(image)]) == 0
    assert image.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_plot_without_matplotlib(tmp_path: Path, capsys, monkeypatch):
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    assert capture.main([str(telemetry(tmp_path)), "--plot", str(tmp_path / "r.png")]) == 1
    assert "python3-matplotlib" in capsys.readouterr().err
    assert not (tmp_path / "r.png").exists()


@needs_counts
def test_corrupt_capture_exits_1(tmp_path: Path, capsys):
    path = tmp_path / "bad.pcapng"
    path.write_bytes(good_capture(tmp_path)[:-3])
    assert capture.main([str(path)]) == 1
    assert "truncated" in capsys.readouterr().err


def state_records(times) -> list:
    return [capture.Record(t, capture.INBOUND, STATE) for t in times]


@needs_counts
def test_rates_count_frames_stamped_before_the_first_packet():
    # A merged capture: its first packet is not its earliest.
    records = state_records([10.0, 8.0, 8.1, 8.2, 8.3, 8.4, 9.5])
    seconds = capture.rates(records)
    assert sum(row.state for row in seconds) == len(records)
    assert seconds == [
        capture.Second(0, 5, 0, 0, 0),
        capture.Second(1, 1, 0, 0, 0),
        capture.Second(2, 1, 0, 0, 0),
    ]


# Captures (records, or a raw file's bytes) and where each rate line must
# end: at the end of the last second, at the last second's count.
PLOTTED = [
    ("three seconds at 10, 20 and 30 Hz",
     state_records([100 + i / 10 for i in range(10)] + [101 + i / 20 for i in range(20)]
                   + [102 + i / 30 for i in range(30)]), 3, 30),
    ("shorter than a second", state_records([5.0, 5.25, 5.5]), 1, 3),
    ("a raw file", STATE * 2, 1, 2),
]


@needs_counts
@pytest.mark.parametrize("source,end,last", [p[1:] for p in PLOTTED], ids=[p[0] for p in PLOTTED])
def test_plot_draws_the_last_second_across(tmp_path: Path, monkeypatch, source, end, last):
    pytest.importorskip("matplotlib")
    from matplotlib.figure import Figure

    drawn = []
    monkeypatch.setattr(Figure, "savefig", lambda figure, *_, **__: drawn.append(figure))
    path = tmp_path / "capture"
    if isinstance(source, bytes):
        path.write_bytes(source)
    else:
        capture.write(path, source)
    assert capture.main([str(path), "--plot", str(tmp_path / "rates.png")]) == 0
    (figure,) = drawn
    lines = {line.get_label(): line for line in figure.axes[0].get_lines()}
    assert set(lines) == {"state", "target", "reply"}
    for line in lines.values():
        assert list(line.get_xdata())[-1] == end
    assert list(lines["state"].get_ydata())[-1] == last


@needs_counts
def test_plot_to_a_path_that_cannot_be_written_is_an_error(tmp_path: Path, capsys):
    pytest.importorskip("matplotlib")
    image = tmp_path / "missing" / "rates.png"
    assert capture.main([str(telemetry(tmp_path)), "--plot", str(image)]) == 1
    error = capsys.readouterr().err
    assert error.startswith("error: ") and str(image) in error
    assert "Traceback" not in error
