#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A complete host loop over a real link, in Python: sends a set-angle and a
zoom command to the unit, then reads its telemetry and prints every frame
that arrives, in stream order, as `kind HEX`. Last, on standard error, it
says how many frames of each kind it printed, and what its decoder dropped
from all it read:

    host_loop: 289 frames received: 273 state, 14 target, 2 reply
    host_loop: bad checksums: 14 state, 0 target, 0 reply; long replies: 0; bytes in no frame: 520

It takes the command line of host_loop.c, word for word (`host_loop.py
--help`); a serial port goes through pyserial (Debian: python3-serial).
"""
from __future__ import annotations

import socket
import sys
from types import ModuleType
from typing import List, NoReturn, Optional, Protocol, Tuple

# host_loop.c's help, the same text with this program's name.
USAGE = """\
usage: host_loop.py [--frames N] [--idle SECONDS] --device DEV [--baud N]
       host_loop.py [--frames N] [--idle SECONDS] --udp [HOST:]PORT
"""
HELP = """\
Sends a set-angle and a zoom command to the unit, then prints every frame of
its telemetry, one line each; last, on standard error, how many frames of
each kind came.
  --device DEV      a serial port, raw 8N1: /dev/ttyUSB0 on Linux, COM3 on Windows
  --baud N          its speed: 9600, 19200, 38400, 57600, 115200 (default),
                    230400, 460800, 921600
  --udp [HOST:]PORT a UDP peer (HOST 127.0.0.1 unless given, [::1] for IPv6);
                    telemetry comes back to the port the commands left from
  --frames N        stop after exactly N frames, 1 to 1000000000 (default: run
                    until the link is idle)
  --idle SECONDS    stop after that long without bytes, above 0 and up to 86400
                    (default 2)
  -h, --help        print this help
Options take their value as --name VALUE or --name=VALUE; -- ends them. The
older forms `serial DEV [BAUD]` and `udp HOST PORT` are still taken.
Exit status: 0 done, 1 the link failed or fewer than N frames came, 2 a bad
command line.
"""

RATES = (9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600)
RATE_TEXT = ", ".join(str(rate) for rate in RATES)


class Link(Protocol):
    def send(self, data: bytes) -> None:
        ...

    def receive(self) -> bytes:
        """The bytes that arrived, or b"" once the link was idle too long."""
        ...

    def close(self) -> None:
        ...


class SerialLink:
    def __init__(self, device: str, baud: int, idle: float) -> None:
        import serial  # only this link needs pyserial

        self._port = serial.Serial(device, baudrate=baud, timeout=idle)

    def send(self, data: bytes) -> None:
        self._port.write(data)
        self._port.flush()

    def receive(self) -> bytes:
        first = self._port.read(1)
        return first + self._port.read(self._port.in_waiting) if first else b""

    def close(self) -> None:
        self._port.close()


class UdpLink:
    def __init__(self, host: str, port: str, idle: float) -> None:
        family, kind, proto, _, address = socket.getaddrinfo(
            host, port, type=socket.SOCK_DGRAM
        )[0]
        self._socket = socket.socket(family, kind, proto)
        # Connected, so that send and receive talk to the unit alone.
        self._socket.connect(address)
        self._socket.settimeout(idle)

    def send(self, data: bytes) -> None:
        self._socket.send(data)  # one command, one datagram

    def receive(self) -> bytes:
        try:
            while True:
                data = self._socket.recv(65535)
                if data:
                    return data
                # An empty datagram carries nothing; the next one may.
        except socket.timeout:
            return b""

    def close(self) -> None:
        self._socket.close()


class Options:
    def __init__(self) -> None:
        self.frames: Optional[int] = None
        self.idle = 2.0
        self.device: Optional[str] = None
        self.baud = 115200
        self.host = ""
        self.port = ""


def usage(problem: str) -> NoReturn:
    print(f"host_loop: {problem}\n{USAGE}host_loop.py --help tells more.", file=sys.stderr)
    sys.exit(2)


def whole_number(text: str, low: int, high: int) -> Optional[int]:
    """A decimal number from low to high, nothing before or after it."""
    if not text or text.strip("0123456789"):
        return None
    return int(text) if low <= int(text) <= high else None


def seconds(text: str) -> Optional[float]:
    """Seconds above 0 up to a day, in digits and a decimal point only."""
    if not text or text.strip("0123456789."):
        return None
    try:
        value = float(text)
    except ValueError:
        return None
    return value if 0 < value <= 86400 else None


def baud(text: str, name: str) -> int:
    rate = whole_number(text, 1, 921600)
    if rate not in RATES:
        usage(f"{name} '{text}' is not one of {RATE_TEXT}")
    return rate


def port(text: str) -> str:
    if not text:
        usage("the UDP port is missing: --udp [HOST:]PORT")
    if whole_number(text, 1, 65535) is None:
        usage(f"port {text} is out of range 1..65535")
    return text


def split_udp(text: str) -> Tuple[str, str]:
    """ "5000", "192.0.2.10:5000", "[::1]:5000" into host and port."""
    if not text:
        usage("--udp needs [HOST:]PORT, not an empty string")
    host, colon, number = text.rpartition(":")
    if not colon:
        return "127.0.0.1", port(text)
    if host.startswith("[") and host.endswith("]") and len(host) >= 2:
        host = host[1:-1]
    if not host:
        usage("--udp HOST:PORT has no HOST before the colon")
    return host, port(number)


def arguments(argv: List[str]) -> Options:
    """host_loop.c's command line, checked as it checks it."""
    options = Options()
    positional: List[str] = []
    udp: Optional[str] = None
    gave_baud = False
    at = 0
    ended = False
    while at < len(argv):
        arg = argv[at]
        at += 1
        if ended or not arg.startswith("-") or arg == "-":
            if len(positional) == 4:
                usage(f"too many arguments, from {arg}")
            positional.append(arg)
            continue
        if arg == "--":
            ended = True
            continue
        if arg in ("--help", "-h"):
            print(USAGE + HELP, end="")
            sys.exit(0)
        name, equals, value = arg.partition("=")
        if name not in ("--frames", "--idle", "--baud", "--device", "--udp"):
            usage(f"unknown option {arg}")
        if not equals:
            if at == len(argv):
                usage(f"{arg} needs a value")
            value = argv[at]
            at += 1
        if name == "--frames":
            options.frames = whole_number(value, 1, 1000000000)
            if options.frames is None:
                usage(f"--frames takes a whole number from 1 to 1000000000, not {value}")
        elif name == "--idle":
            idle = seconds(value)
            if idle is None:
                usage(f"--idle takes a number of seconds above 0 and up to 86400, not {value}")
            options.idle = idle
        elif name == "--baud":
            options.baud = baud(value, "--baud")
            gave_baud = True
        elif name == "--device":
            if not value:
                usage("--device needs the path of a serial device, not an empty string")
            options.device = value
        else:
            udp = value
    if gave_baud and options.device is None:
        usage("--baud sets the speed of a serial device; give --device too")
    if (options.device is not None) + (udp is not None) + bool(positional) != 1:
        usage("give one link: --device DEV or --udp [HOST:]PORT")
    if udp is not None:
        options.host, options.port = split_udp(udp)
    elif positional:
        if positional[0] == "serial" and 2 <= len(positional) <= 3:
            options.device = positional[1]
            if len(positional) == 3:
                options.baud = baud(positional[2], "BAUD")
        elif positional[0] == "udp" and len(positional) == 3:
            options.host, options.port = positional[1], port(positional[2])
        else:
            usage(f"a link is --device DEV or --udp [HOST:]PORT, not {positional[0]}")
    return options


def package() -> ModuleType:
    """The norvak_qel package, or an exit that says how to make it importable."""
    try:
        import norvak_qel
    except ModuleNotFoundError as missing:
        if missing.name != "norvak_qel":
            raise
        sys.exit(
            "host_loop: the norvak_qel package cannot be imported; from the source tree run "
            "with PYTHONPATH=python (and NORVAK_QEL_LIBRARY naming the built library), or "
            "install it: pip install ./python"
        )
    return norvak_qel


def main(argv: Optional[List[str]] = None) -> int:
    # The command line is checked, and the help printed, without the package.
    options = arguments(sys.argv[1:] if argv is None else argv)
    qel = package()
    link: Link
    try:
        if options.device is not None:
            link = SerialLink(options.device, options.baud, options.idle)
        else:
            link = UdpLink(options.host, options.port, options.idle)
    except (OSError, ValueError) as error:
        print(f"host_loop: {error}", file=sys.stderr)
        return 1

    printed = {"state": 0, "target": 0, "reply": 0}
    try:
        # Point the turret at 45.00 degrees of pitch and -90.00 of yaw, then
        # zoom in at half speed. An argument out of range would raise here,
        # before anything is sent.
        link.send(qel.set_angle(4500, -9000))
        link.send(qel.zoom_up(50))
        # State, target and reply frames from one decoder, as they complete.
        with qel.TelemetryDecoder(replies=True) as telemetry:
            while options.frames is None or sum(printed.values()) < options.frames:
                data = link.receive()
                if not data:
                    break
                frames = telemetry.feed(data)
                if options.frames is not None:
                    frames = frames[: options.frames - sum(printed.values())]
                for frame in frames:
                    print(frame.kind, frame.data.hex(" ").upper(), flush=True)
                    printed[frame.kind] += 1
            counts = telemetry.counts
    except OSError as error:
        print(f"host_loop: {error}", file=sys.stderr)
        return 1
    finally:
        link.close()
    received = sum(printed.values())
    noun = "frame" if received == 1 else "frames"
    print(
        f"host_loop: {received} {noun} received: {printed['state']} state, "
        f"{printed['target']} target, {printed['reply']} reply",
        file=sys.stderr,
    )
    print(
        f"host_loop: bad checksums: {counts.bad_state} state, {counts.bad_target} target, "
        f"{counts.bad_reply} reply; long replies: {counts.long_replies}; "
        f"bytes in no frame: {counts.unframed}",
        file=sys.stderr,
    )
    return 0 if options.frames is None or received >= options.frames else 1


if __name__ == "__main__":
    sys.exit(main())
