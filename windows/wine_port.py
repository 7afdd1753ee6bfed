# SPDX-License-Identifier: MIT
"""A serial port for Windows programs under wine, played from a pseudo-terminal.

The tests of the Windows builds run a program such as host_loop.exe or qel.exe
under wine and play the unit on the other end of its COM port. A pseudo-
terminal must be made on the Linux side, so the driver of such a test is this
native script (Debian's python3, standard library only), not a program under
wine.

A COM port of a wine prefix is mapped through the registry key
HKLM\\Software\\Wine\\Ports (value COMn = a Unix path), which wine applies to
the prefix's dosdevices each time it starts; a dosdevices link replaced by
hand does not last. The value names a fixed path in the build tree, LINK, and
each test points LINK at a pseudo-terminal of its own, so the prefix is set up
once. Tests that share a LINK must not run at once (a ctest RESOURCE_LOCK).
Only ports mapped this way are ever opened: wine maps COM1 to /dev/ttyS0, a
real port of the machine.

Interface:

  python3 wine_port.py setup WINE PREFIX PORT LINK
      Makes the wine prefix PREFIX if it is not there, maps PORT (COM17, say)
      to LINK and checks that wine made the mapping. Run it once, while no
      program runs in the prefix: the build does, after it made the prefix.

  import wine_port
  with wine_port.Port(prefix, port, link) as unit:
      unit.master           the unit's end of the line, a file descriptor
      unit.read(n, timeout) the n bytes the program sends, or fails
      unit.write(data)
      unit.speed()          the speed (a termios B constant) the program set
  child = wine_port.start(wine, prefix, [program, args...])
  wine_port.read_lines(child, n, timeout[, child.stderr])
                                           n lines of its output, \\r dropped
  wine_port.finish(child, timeout)         (status, rest of output, stderr)
  wine_port.check(condition, message)      fails the test with message

WINE is the command that runs a Windows program (wine); it may carry
arguments, separated by "|" (a test command keeps that, where it would split
a CMake list at its ";").
"""

import os
import pty
import select
import subprocess
import sys
import termios
import time
import tty


class Failure(Exception):
    """A check that failed; the script exits with 1 and says why."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def wine_command(wine):
    return [part for part in wine.split("|") if part]


def wine_env(prefix):
    env = dict(os.environ)
    env["WINEPREFIX"] = prefix
    env.setdefault("WINEDEBUG", "-all")
    # No Mono or Gecko installer dialogs in a new prefix.
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    return env


def dosdevice(prefix, port):
    return os.path.join(prefix, "dosdevices", port.lower())


def setup(wine, prefix, port, link):
    """Makes the prefix if needed and maps port to link."""
    env = wine_env(prefix)
    command = wine_command(wine)
    wineserver = ["wineserver"]
    if not os.path.isdir(os.path.join(prefix, "drive_c")):
        # wine makes the prefix itself, but not the directories above it.
        os.makedirs(os.path.dirname(os.path.abspath(prefix)), exist_ok=True)
        subprocess.run(command + ["wineboot", "--init"], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # wineboot returns before the prefix is complete.
        subprocess.run(wineserver + ["-w"], env=env, check=True)
    device = dosdevice(prefix, port)
    if not (os.path.islink(device) and os.readlink(device) == link):
        subprocess.run(command + ["reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", port,
                                  "/t", "REG_SZ", "/d", link, "/f"],
                       env=env, check=True, stdout=subprocess.DEVNULL)
        # The mapping takes effect when wine next starts in the prefix, made
        # by a device service that may outlive the program started: wait for
        # the prefix to go idle, and start wine again if it was not yet made.
        subprocess.run(wineserver + ["-w"], env=env, check=True)
        for _ in range(5):
            subprocess.run(command + ["cmd", "/c", "exit"], env=env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(wineserver + ["-w"], env=env, check=True)
            if os.path.islink(device) and os.readlink(device) == link:
                break
    check(os.path.islink(device) and os.readlink(device) == link,
          "wine did not map %s to %s" % (port, link))


class Port:
    """A pseudo-terminal behind the prefix's COM port, for one test."""

    def __init__(self, prefix, port, link):
        device = dosdevice(prefix, port)
        check(os.path.islink(device) and os.readlink(device) == link,
              "%s of %s is not mapped to %s: run the setup first" % (port, prefix, link))
        self.master, self.slave = pty.openpty()
        # Raw from the start, as a serial line: no echo, no line editing.
        tty.setraw(self.slave)
        # Replaced in one step, so that wine never sees LINK missing.
        staged = link + ".new"
        if os.path.lexists(staged):
            os.unlink(staged)
        os.symlink(os.ttyname(self.slave), staged)
        os.replace(staged, link)
        check(os.path.realpath(device) == os.ttyname(self.slave),
              "%s does not reach the pseudo-terminal" % port)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        os.close(self.master)
        os.close(self.slave)

    def read(self, count, timeout):
        data = b""
        deadline = time.monotonic() + timeout
        while len(data) < count:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.master], [], [], max(left, 0))
            check(ready, "%d of %d bytes came from the program" % (len(data), count))
            data += os.read(self.master, count - len(data))
        return data

    def write(self, data):
        view = memoryview(data)
        while view:
            written = os.write(self.master, view)
            view = view[written:]

    def speed(self):
        attrs = termios.tcgetattr(self.slave)
        check(attrs[4] == attrs[5], "input and output speeds differ")
        return attrs[5]


def start(wine, prefix, argv):
    return subprocess.Popen(wine_command(wine) + argv, env=wine_env(prefix),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def _text(data):
    return data.decode("ascii", "replace").replace("\r", "")


def read_lines(child, count, timeout, stream=None):
    """Reads the child's output (or stream, its stderr say) until it holds
    count lines (or more)."""
    data = b""
    deadline = time.monotonic() + timeout
    fd = (stream or child.stdout).fileno()
    while data.count(b"\n") < count:
        left = deadline - time.monotonic()
        ready, _, _ = select.select([fd], [], [], max(left, 0))
        check(ready, "%d of %d lines came from the program" % (data.count(b"\n"), count))
        piece = os.read(fd, 65536)
        check(piece, "the program closed its output after %d lines" % data.count(b"\n"))
        data += piece
    return _text(data)


def finish(child, timeout):
    try:
        out, err = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        raise Failure("the program did not end within %d s" % timeout)
    return child.returncode, _text(out), _text(err)


def main(run):
    """Runs run() as a test: exit 0 when it returns, 1 with the reason when
    a check fails."""
    try:
        run()
    except Failure as failure:
        print("FAIL: %s" % failure, file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    if len(sys.argv) != 6 or sys.argv[1] != "setup":
        print("usage: wine_port.py setup WINE PREFIX PORT LINK", file=sys.stderr)
        sys.exit(2)
    main(lambda: setup(*sys.argv[2:]))
