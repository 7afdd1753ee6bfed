#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A complete host loop over a real link, in Python: sends a set-angle and a
zoom command to the unit, then reads its telemetry and prints every frame
that arrives, in stream order, as `kind HEX`.

    host_loop.py [--frames N] [--idle SECONDS] serial DEVICE [BAUD]
    host_loop.py [--frames N] [--idle SECONDS] udp HOST PORT

--frames N stops after exactly N frames (default: run until the link is
idle); --idle SECONDS stops after that long without bytes (default 2). A
serial port is raw 8N1 at BAUD (default 115200) through pyserial (Debian:
python3-serial); over UDP the telemetry comes back to the port the commands
left from. Exit status: 0 when done, 1 when the link failed or fewer than N
frames came, 2 for a bad command line.
"""
from __future__ import annotations

import argparse
import socket
import sys
from typing import List, Optional, Protocol

import norvak_qel as qel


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
            return self._socket.recv(65535)
        except socket.timeout:
            return b""

    def close(self) -> None:
        self._socket.close()


def arguments(argv: Optional[List[str]]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="host_loop.py", description=__doc__.splitlines()[0]
    )
    parser.add_argument("--frames", type=int, help="stop after exactly N frames")
    parser.add_argument(
        "--idle", type=float, default=2.0, help="seconds without bytes to stop"
    )
    links = parser.add_subparsers(dest="link", required=True)
    serial_link = links.add_parser("serial", help="a serial port, raw 8N1")
    serial_link.add_argument("device")
    serial_link.add_argument("baud", type=int, nargs="?", default=115200)
    udp_link = links.add_parser("udp", help="a UDP peer")
    udp_link.add_argument("host")
    udp_link.add_argument("port")
    options = parser.parse_args(argv)
    if options.frames is not None and options.frames < 1:
        parser.error("--frames takes a whole number from 1 up")
    if options.idle <= 0:
        parser.error("--idle takes a number of seconds above 0")
    return options


def main(argv: Optional[List[str]] = None) -> int:
    options = arguments(argv)
    link: Link
    try:
        if options.link == "serial":
            link = SerialLink(options.device, options.baud, options.idle)
        else:
            link = UdpLink(options.host, options.port, options.idle)
    except (OSError, ValueError) as error:
        print(f"host_loop: {error}", file=sys.stderr)
        return 1

    received = 0
    try:
        # Point the turret at 45.00 degrees of pitch and -90.00 of yaw, then
        # zoom in at half speed. An argument out of range would raise here,
        # before anything is sent.
        link.send(qel.set_angle(4500, -9000))
        link.send(qel.zoom_up(50))
        # State, target and reply frames from one decoder, as they complete.
        with qel.TelemetryDecoder(replies=True) as telemetry:
            while options.frames is None or received < options.frames:
                data = link.receive()
                if not data:
                    break
                frames = telemetry.feed(data)
                if options.frames is not None:
                    frames = frames[: options.frames - received]
                for frame in frames:
                    print(frame.kind, frame.data.hex(" ").upper(), flush=True)
                received += len(frames)
    except OSError as error:
        print(f"host_loop: {error}", file=sys.stderr)
        return 1
    finally:
        link.close()
    print(f"host_loop: {received} frames received", file=sys.stderr)
    return 0 if options.frames is None or received >= options.frames else 1


if __name__ == "__main__":
    sys.exit(main())
