# SPDX-License-Identifier: MIT
"""host_loop.exe under wine, with this script as the unit on the other end.

  wine_host_loop.py WINE HOST_LOOP PREFIX PORT LINK serial BAUD FRAMES
  wine_host_loop.py WINE HOST_LOOP PREFIX PORT LINK udp

serial: the program opens PORT, which wine_port maps to a pseudo-terminal;
the script reads the two commands, checks the line speed the program set,
sends telemetry and checks that the program prints exactly the first FRAMES
frames ("all" for every frame) and exits with 0.

udp: the same over 127.0.0.1, in datagrams of up to 65,507 bytes, each sent
once the program has printed the frames of the one before, each after an
empty datagram that the program must skip.

The frames are built here from their layout, not by the library: telemetry
EE kind ... sum, the sum being that of every byte before it, modulo 256; the
commands come from the golden table.
"""

import os
import random
import select
import socket
import sys
import termios

# The Windows harness's COM port and the test support's golden frames, found
# through PYTHONPATH, which the test sets.
import golden
import wine_port
from wine_port import check

SYNC = 0xEE


# What host_loop sends: set-angle to pitch 45.00, yaw -90.00 degrees, then
# zoom in at speed 50, from the golden table of the test support.
COMMANDS = golden.frame("set_angle_4500_m9000") + golden.frame("zoom_up_50")


def telemetry(seed, count):
    """A stream of count valid state, target and reply frames, with damaged
    frames and line noise between them, no sync byte but where a frame
    starts. Returns the stream, the lines host_loop must print and where
    in the stream each of their frames ends."""
    rng = random.Random(seed)

    def data_byte():
        while True:
            b = rng.randrange(256)
            if b != SYNC:
                return b

    stream = bytearray()
    lines = []
    ends = []
    while len(lines) < count:
        if rng.random() < 0.1:
            stream += bytes(data_byte() for _ in range(rng.randrange(1, 40)))
        pick = rng.randrange(10)
        if pick < 8:
            kind, name = (0x16, "state") if pick < 5 else (0x18, "target")
            frame = bytearray([SYNC, kind] + [data_byte() for _ in range(29)])
        else:
            name = "reply"
            data = [data_byte() for _ in range(rng.randrange(24))]
            frame = bytearray([SYNC, 0x19, data_byte(), len(data)] + data)
        frame.append(sum(frame) & 0xFF)
        if frame[-1] == SYNC:
            continue
        if rng.random() < 0.05:
            # Damaged past the length byte: assembled, then refused.
            at = rng.randrange(4, len(frame))
            frame[at] ^= rng.randrange(1, 256)
            if frame[at] == SYNC:
                frame[at] ^= 0x01
        else:
            lines.append("%s %s\n" % (name, " ".join("%02X" % b for b in frame)))
            ends.append(len(stream) + len(frame))
        stream += frame
    return bytes(stream), lines, ends


def serial_case(wine, program, prefix, port, link, baud, frames):
    stream, lines, _ = telemetry(int(baud), 120)
    wanted = len(lines) if frames == "all" else int(frames)
    with wine_port.Port(prefix, port, link) as unit:
        # qel's options, and the older positional form once.
        link = ["serial", port, baud] if baud == "921600" else ["--device", port, "--baud", baud]
        child = wine_port.start(wine, prefix, [program, "--frames", str(wanted), "--idle", "10"]
                                + link)
        sent = unit.read(len(COMMANDS), 60)
        check(sent == COMMANDS, "commands %s, not %s" % (sent.hex(), COMMANDS.hex()))
        speed = getattr(termios, "B" + baud)
        check(unit.speed() == speed, "the line runs at speed %#o, not B%s" % (unit.speed(), baud))
        unit.write(stream)
        status, out, err = wine_port.finish(child, 60)
    check(status == 0, "exit status %d: %s" % (status, err))
    check(out == "".join(lines[:wanted]), "printed:\n%s" % out)
    check("%d frames received" % wanted in err, "summary: %s" % err)


def udp_case(wine, program, prefix):
    stream, lines, frame_ends = telemetry(65507, 3000)
    unit = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    unit.bind(("127.0.0.1", 0))
    sizes = [17, 2342, 65507, 255, 256, 513]
    check(sum(sizes) <= len(stream), "the stream is too short for the datagrams")
    ends = [sum(sizes[:i + 1]) for i in range(len(sizes))]

    def frames_in(n):
        """The frames that end within the first n bytes."""
        return sum(1 for end in frame_ends if end <= n)

    child = wine_port.start(wine, prefix, [program, "--frames", str(frames_in(ends[-1])),
                                           "--idle", "10",
                                           "--udp", "127.0.0.1:%d" % unit.getsockname()[1]])
    sent = b""
    host = None
    for _ in range(2):
        ready, _, _ = select.select([unit], [], [], 60)
        check(ready, "no command arrived")
        datagram, host = unit.recvfrom(64)
        check(len(datagram) == 16, "a command datagram of %d bytes" % len(datagram))
        sent += datagram
    check(sent == COMMANDS, "commands %s, not %s" % (sent.hex(), COMMANDS.hex()))
    out = ""
    at = 0
    for size, end in zip(sizes, ends):
        unit.sendto(b"", host)  # skipped, as every empty datagram
        unit.sendto(stream[at:end], host)
        at = end
        out += wine_port.read_lines(child, frames_in(end) - out.count("\n"), 60)
        check(out == "".join(lines[:frames_in(end)]),
              "after a datagram of %d bytes, printed:\n%s" % (size, out))
    status, rest, err = wine_port.finish(child, 60)
    unit.close()
    check(status == 0, "exit status %d: %s" % (status, err))
    check(rest == "", "printed more:\n%s" % rest)


def run():
    args = sys.argv[1:]
    check(len(args) in (6, 8), "usage: see the top of %s" % sys.argv[0])
    wine, program, prefix, port, link, case = args[:6]
    if case == "serial":
        check(len(args) == 8, "serial takes BAUD and FRAMES")
        serial_case(wine, program, prefix, port, link, args[6], args[7])
    else:
        check(case == "udp" and len(args) == 6, "unknown case %s" % case)
        udp_case(wine, program, prefix)


if __name__ == "__main__":
    wine_port.main(run)
