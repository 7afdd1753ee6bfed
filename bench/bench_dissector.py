#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times the Wireshark dissector beside plain tshark on the same captures, in
one run: `tshark -r FILE` without and with `-X lua_script:norvak_qel.lua`,
each capture written by dissector_capture (generated telemetry in inbound
packets of 1 KB, an outbound command after every eighth). Prints, per
capture size, the median wall time and the largest max RSS of each over
--repeat runs, alternating, and the ratios; and the seconds the dissector
adds per MB of capture, in wall time and in CPU time (user and system),
which other work sharing the core inflates less. With --baseline, another
copy of the dissector (an earlier version, beside its own
norvak_qel_facts.lua) takes its turn in the same alternation, and a second
table shows it the same way.

    bench/bench_dissector.py [--megabytes 20 200] [--repeat 3] \\
        [--baseline OLD/norvak_qel.lua] DISSECTOR_CAPTURE TSHARK norvak_qel.lua

or `cmake --build --preset bench --target bench_dissector`.
"""
from __future__ import annotations

import argparse
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def run(command: list, home: str) -> tuple:
    """Wall seconds, CPU seconds (user and system) and max RSS in MB of one
    run of the command."""
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    began = time.perf_counter()
    with open(os.devnull, "wb") as sink:
        child = subprocess.Popen(command, stdout=sink, stderr=subprocess.PIPE, env=env)
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.perf_counter() - began
        errors = child.stderr.read().decode(errors="replace")
        child.stderr.close()
    if status != 0 or "Lua Error" in errors:
        sys.exit(f"{' '.join(command)} failed:\n{errors}")
    return seconds, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("capture_tool")
    parser.add_argument("tshark")
    parser.add_argument("dissector")
    parser.add_argument("--megabytes", type=float, nargs="+", default=[20, 200])
    parser.add_argument("--packet", type=int, default=1024)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--baseline", help="another norvak_qel.lua, timed in the same turns")
    args = parser.parse_args()

    dissectors = {"dissector": args.dissector}
    if args.baseline:
        dissectors["baseline"] = args.baseline
    rows = {name: [] for name in dissectors}
    with tempfile.TemporaryDirectory() as scratch:
        home = os.path.join(scratch, "home")
        os.mkdir(home)
        for megabytes in args.megabytes:
            path = Path(scratch) / f"capture-{megabytes:g}.pcapng"
            subprocess.run([args.capture_tool, str(path), str(megabytes), str(args.packet)],
                           check=True)
            size = path.stat().st_size / 1e6
            commands = {"plain": [args.tshark, "-r", str(path)]}
            for name, lua in dissectors.items():
                commands[name] = [args.tshark, "-X", f"lua_script:{lua}", "-r", str(path)]
            times = {name: [] for name in commands}
            cpu = {name: [] for name in commands}
            memory = {name: 0.0 for name in commands}
            for i in range(args.repeat):
                print(f"{megabytes:g} MB: run {i + 1} of {args.repeat}", file=sys.stderr,
                      flush=True)
                for name, command in commands.items():
                    seconds, cpu_seconds, rss = run(command, home)
                    times[name].append(seconds)
                    cpu[name].append(cpu_seconds)
                    memory[name] = max(memory[name], rss)
            path.unlink()
            plain_s = statistics.median(times["plain"])
            for name in dissectors:
                extra_cpu = statistics.median(cpu[name]) - statistics.median(cpu["plain"])
                rows[name].append((size, plain_s, statistics.median(times[name]),
                                   memory["plain"], memory[name], extra_cpu))

    for name, lua in dissectors.items():
        print(f"tshark -r FILE, plain and with -X lua_script:{lua} ({name}); "
              f"median of {args.repeat} alternating runs, max RSS the largest; "
              f"{platform.machine()}, {os.cpu_count()} CPUs, load average "
              f"{' '.join(f'{x:.1f}' for x in os.getloadavg())}\n")
        print("| capture | plain | dissector | time ratio | plain max RSS | dissector max RSS "
              "| RSS above plain, per MB of capture | dissector s per MB "
              "| dissector CPU s per MB |")
        print("|---|---|---|---|---|---|---|---|---|")
        for size, plain_s, dissector_s, plain_rss, dissector_rss, extra_cpu in rows[name]:
            print(f"| {size:.0f} MB, {args.packet}-byte packets | {plain_s:.2f} s | "
                  f"{dissector_s:.2f} s | {dissector_s / plain_s:.1f}x | {plain_rss:.0f} MB | "
                  f"{dissector_rss:.0f} MB | {(dissector_rss - plain_rss) / size:.2f} | "
                  f"{(dissector_s - plain_s) / size:.3f} | {extra_cpu / size:.3f} |")
        print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
