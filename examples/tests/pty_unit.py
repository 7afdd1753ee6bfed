#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The unit on a raw pseudo-terminal, for a host under test that has no
termios of its own to check: prints the terminal's path, waits for the
host's two commands, prints them in hex with the line speed the host set,
then writes STREAM_FILE to the host and holds the terminal open until its
own stdin closes."""
import os
import select
import sys
import termios
import tty

SPEEDS = {getattr(termios, f"B{rate}"): rate for rate in
          (9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600)}

master, slave = os.openpty()
tty.setraw(slave)
print(os.ttyname(slave), flush=True)
commands = b""
while len(commands) < 32:
    if not select.select([master], [], [], 20)[0]:
        sys.exit(f"pty_unit: the commands stopped after {len(commands)} bytes")
    commands += os.read(master, 64)
attributes = termios.tcgetattr(slave)
print(commands.hex(" ").upper(), SPEEDS.get(attributes[4]), SPEEDS.get(attributes[5]), flush=True)
with open(sys.argv[1], "rb") as stream:
    os.write(master, stream.read())
sys.stdin.read()
