# SPDX-License-Identifier: MIT
"""Runs the library's decoders one byte a call over a stream file and prints
each valid frame as `kind offset hex`. A call of one byte completes at most
one frame of a decoder, on that very byte, which fixes the frame's offset.

Usage: reference_decode.py LIBRARY STREAM [HEADER_HEX LENGTH]

Declares its own prototypes, so that it shares nothing with the package."""
import ctypes
import sys
from ctypes import POINTER, c_int, c_uint8

u8p = POINTER(c_uint8)


def main() -> None:
    lib = ctypes.CDLL(sys.argv[1])
    stream = open(sys.argv[2], "rb").read()
    both = lib.norvak_qelMsgDecodeStateAndTarget
    both.argtypes, both.restype = [u8p, u8p, u8p, c_uint8], c_int
    replies = lib.norvak_qelMsgDecodeCmdReply
    replies.argtypes, replies.restype = [u8p, u8p, c_uint8], c_int
    extract = lib.norvak_decodeMsgOneHead
    extract.argtypes, extract.restype = [u8p, c_uint8, c_uint8, u8p, c_uint8], c_int
    state = (c_uint8 * 32)(0, 0x16)
    target = (c_uint8 * 32)(0, 0x18)
    reply = (c_uint8 * 128)()
    header = bytes.fromhex(sys.argv[3]) if len(sys.argv) > 4 else None
    length = int(sys.argv[4]) if header is not None else 0
    dst = (c_uint8 * 128)(*(header or b""))
    one = (c_uint8 * 1)()
    out = []
    for at, byte in enumerate(stream):
        one[0] = byte
        got = both(state, target, one, 1)
        if got & 1:
            out.append(f"state {at - 31} {bytes(state).hex()}")
        if got & 2:
            out.append(f"target {at - 31} {bytes(target).hex()}")
        if replies(reply, one, 1):
            size = reply[3] + 5
            out.append(f"reply {at - size + 1} {bytes(reply)[:size].hex()}")
        if header is not None and extract(dst, len(header), length, one, 1):
            out.append(f"header {at - length + 1} {bytes(dst)[:length].hex()}")
    print("\n".join(out))


main()
