# SPDX-License-Identifier: MIT
"""qel.exe under wine on a COM port, with this script as the unit on the other
end of it (the Windows harness's wine_port.py maps the port to a pseudo-terminal).

  test_qel_wine_port.py WINE QEL PREFIX PORT LINK WORK_DIR CASE

CASE encode: the frame reaches the line at the speed asked for.
CASE decode: frames print as they arrive, then the unit goes away: exit 1,
  the loss and the half frame it dropped reported. The port is named
  \\\\.\\COMn, the form Windows needs from COM10 on.
CASE record: the bytes the unit sends land in the file.
CASE replay: the capture reaches the unit whole, at the rate asked for.
CASE router: qel.exe router shares the port with a client over loopback UDP:
  the client's command reaches the line, the unit's frames reach the client.

Frames are built here from their layout: EE kind, 29 data bytes, then the
sum of the bytes before it, modulo 256.
"""

import os
import socket
import sys
import termios
import time

# The Windows harness's COM port, found through PYTHONPATH, which the test sets.
import wine_port
from wine_port import check


def frame(kind, seed):
    body = bytes([0xEE, kind] + [(seed * 7 + i) % 0xE0 for i in range(29)])
    return body + bytes([sum(body) & 0xFF])


def line(offset, name, data):
    return "%d %s %s\n" % (offset, name, " ".join("%02X" % b for b in data))


def encode_case(wine, qel, prefix, port, link, work):
    with wine_port.Port(prefix, port, link) as unit:
        child = wine_port.start(wine, prefix, [qel, "encode", "--device", port, "--baud",
                                               "9600", "track-point", "959", "539"])
        sent = unit.read(16, 60)
        status, out, err = wine_port.finish(child, 60)
        speed = unit.speed()
    wanted = bytes.fromhex("EB900DBF031B020000000000000000 67".replace(" ", ""))
    check(status == 0, "exit status %d: %s" % (status, err))
    check(sent == wanted, "the line got %s, not %s" % (sent.hex(), wanted.hex()))
    check(out == "EB 90 0D BF 03 1B 02 00 00 00 00 00 00 00 00 67\n", "printed: %s" % out)
    check(speed == termios.B9600, "the line runs at speed %#o, not B9600" % speed)


def decode_case(wine, qel, prefix, port, link, work):
    frames = [frame(0x16, 1), frame(0x18, 2), frame(0x16, 3)]
    stream = b"\x01\x02" + b"".join(frames)
    lines = "".join(line(2 + 32 * i, ("state", "target", "state")[i], f)
                    for i, f in enumerate(frames))
    with wine_port.Port(prefix, port, link) as unit:
        child = wine_port.start(wine, prefix, [qel, "decode", "--device", "\\\\.\\" + port])
        # The first bytes wait until qel has set the line up.
        time.sleep(3)
        unit.write(stream + frame(0x18, 4)[:20])
        out = wine_port.read_lines(child, 3, 60)
        check(out == lines, "printed:\n%s" % out)
    status, rest, err = wine_port.finish(child, 60)
    check(status == 1, "exit status %d after the unit went away: %s" % (status, err))
    check("lost" in err, "no loss reported: %s" % err)
    where = "target frame: 20 of 32 bytes from offset %d" % len(stream)
    check(where in err, "the half frame is not reported (%s): %s" % (where, err))
    check(rest == "", "printed after the loss: %s" % rest)


def record_case(wine, qel, prefix, port, link, work):
    stream = b"".join(frame(0x16, i) for i in range(40)) + bytes(range(256))
    path = os.path.join(work, "recorded.bin")
    with wine_port.Port(prefix, port, link) as unit:
        child = wine_port.start(wine, prefix, [qel, "record", "--device", port, "--bytes",
                                               str(len(stream)), path])
        time.sleep(3)
        unit.write(stream)
        status, out, err = wine_port.finish(child, 60)
    check(status == 0, "exit status %d: %s" % (status, err))
    with open(path, "rb") as recorded:
        got = recorded.read()
    check(got == stream, "recorded %d bytes, not the %d sent" % (len(got), len(stream)))


def replay_case(wine, qel, prefix, port, link, work):
    capture = b"".join(frame(0x18, i) for i in range(60)) + bytes(range(256))
    path = os.path.join(work, "capture.bin")
    with open(path, "wb") as out:
        out.write(capture)
    rate = 1000
    with wine_port.Port(prefix, port, link) as unit:
        child = wine_port.start(wine, prefix, [qel, "replay", "--device", port, "--rate",
                                               str(rate), path])
        first = unit.read(1, 60)
        begun = time.monotonic()
        rest = unit.read(len(capture) - 1, 60)
        seconds = time.monotonic() - begun
        status, out, err = wine_port.finish(child, 60)
    check(status == 0, "exit status %d: %s" % (status, err))
    check(first + rest == capture, "the unit got other bytes than the capture's")
    ratio = seconds / ((len(capture) - 1) / rate)
    check(0.9 < ratio < 1.3, "played in %.2f s, %.2f times the time asked for" % (seconds, ratio))


def router_case(wine, qel, prefix, port, link, work):
    command = bytes.fromhex("EB900DBF031B02000000000000000067")
    frames = [frame(0x16, 5), frame(0x18, 6), frame(0x16, 7)]
    client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    client.bind(("127.0.0.1", 0))
    # A port free now, for the router to listen at.
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    probe.bind(("127.0.0.1", 0))
    listen = probe.getsockname()[1]
    probe.close()
    with wine_port.Port(prefix, port, link) as unit:
        child = wine_port.start(wine, prefix, [qel, "router", "--device", port, "--listen",
                                               "127.0.0.1:%d" % listen])
        try:
            said = wine_port.read_lines(child, 1, 60, child.stderr)
            check(said.startswith("router: routing %s for clients at udp 127.0.0.1:%d"
                                  % (port, listen)), "the router said: %s" % said)
            client.sendto(command, ("127.0.0.1", listen))
            sent = unit.read(len(command), 30)
            check(sent == command, "the line got %s, not %s" % (sent.hex(), command.hex()))
            unit.write(b"".join(frames))
            got = b""
            client.settimeout(30)
            while len(got) < 32 * len(frames):
                datagram, origin = client.recvfrom(65536)
                check(origin == ("127.0.0.1", listen), "a datagram from %s" % (origin,))
                check(len(datagram) % 32 == 0, "a datagram of %d bytes, not whole frames"
                      % len(datagram))
                got += datagram
            check(got == b"".join(frames), "the client got %s" % got.hex())
        except socket.timeout:
            raise wine_port.Failure("the client got no datagram within 30 s")
        finally:
            child.kill()
            wine_port.finish(child, 60)
            client.close()


CASES = {"encode": encode_case, "decode": decode_case, "record": record_case,
         "replay": replay_case, "router": router_case}

if __name__ == "__main__":
    if len(sys.argv) != 8 or sys.argv[7] not in CASES:
        print("usage: test_qel_wine_port.py WINE QEL PREFIX PORT LINK WORK_DIR CASE",
              file=sys.stderr)
        sys.exit(2)
    wine, qel, prefix, port, link, work, case = sys.argv[1:]
    os.makedirs(work, exist_ok=True)
    wine_port.main(lambda: CASES[case](wine, qel, prefix, port, link, work))
