# SPDX-License-Identifier: MIT
"""Writes a classic pcap of UDP datagrams over IPv4 and Ethernet, for the
dissector's tests: each datagram in a flow of its own (source port 40000 and
up), so that no frame runs on from one into the next, or all in one flow.

FIRST_SOURCE_PORT is flow 0's source port.

As a command: udp_pcap.py OUT PORT [--one-flow] reads one datagram a line,
as hex words, from standard input.
"""
from __future__ import annotations

import struct
import sys
from typing import Iterable, Optional, Sequence

FIRST_SOURCE_PORT = 40000
_SOURCE_PORTS = 20000


def _datagram(source_port: int, port: int, payload: bytes) -> bytes:
    udp = struct.pack(">HHHH", source_port, port, 8 + len(payload), 0) + payload
    ip = struct.pack(
        ">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0,
        bytes([10, 1, 1, 1]), bytes([10, 2, 2, 2]),
    )
    ethernet = bytes(6) + bytes([2, 0, 0, 0, 0, 1]) + b"\x08\x00"
    return ethernet + ip + udp


def write(
    path: str,
    datagrams: Iterable[bytes],
    port: int,
    one_flow: bool = False,
    flows: Optional[Sequence[int]] = None,
) -> None:
    """Writes the datagrams to PORT; `flows` numbers each one's flow."""
    with open(path, "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 0, 1))
        for index, payload in enumerate(datagrams):
            if flows is not None:
                flow = flows[index]
            else:
                flow = 0 if one_flow else index % _SOURCE_PORTS
            packet = _datagram(FIRST_SOURCE_PORT + flow, port, payload)
            out.write(struct.pack("<IIII", index, 0, len(packet), len(packet)) + packet)


if __name__ == "__main__":
    lines = sys.stdin.read().splitlines()
    write(sys.argv[1], (bytes.fromhex(line) for line in lines), int(sys.argv[2]),
          "--one-flow" in sys.argv[3:])
