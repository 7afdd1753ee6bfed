#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Prints the input and output speed, in baud, of the terminal at the path
given: what the program holding it open set. Opening it reads nothing, so
the program keeps every byte that comes; for a test in a language without
termios of its own."""
import os
import sys
import termios

SPEEDS = {
    getattr(termios, f"B{rate}"): rate
    for rate in (9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600)
}

terminal = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
try:
    attributes = termios.tcgetattr(terminal)
finally:
    os.close(terminal)
print(SPEEDS.get(attributes[4]), SPEEDS.get(attributes[5]))
