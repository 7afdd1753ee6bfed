#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times the Wireshark dissector beside plain tshark on the same captures, in
one run: `tshark -r FILE` without and with `-X lua_script:norvak_qel.lua`,
each capture written by dissector_capture (generated telemetry in inbound
packets of 1 KB, an outbound command after every eighth). Prints, per
capture size, the median wall time and the largest max RSS of each over
--repeat runs, alternating, and the ratios; and the seconds the dissector
adds per MB of capture, in wall time and in CPU time (user and system),
which other work sharing the core inflates less.

    bench/bench_dissector.py [--megabytes 20 200] [--repeat 3] \\
        DISSECTOR_CAPTURE TSHARK norvak_qel.lua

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
    args = parser.parse_args()

    rows = []
    with tempfile.TemporaryDirectory() as scratch:
        home = os.path.join(scratch, "home")
        os.mkdir(home)
        for megabytes in args.megabytes:
            path = Path(scratch) / f"capture-{megabytes:g}.pcapng"
            subprocess.run([args.capture_tool, str(path), str(megabytes), str(args.packet)],
                           check=True)
            size = path.stat().st_size / 1e6
            plain = [args.tshark, "-r", str(path)]
            dissected = [args.tshark, "-X", f"lua_script:{args.dissector}", "-r", str(path)]
            times = {"plain": [], "dissector": []}
            cpu = {"plain": [], "dissector": []}
            memory = {"plain": 0.0, "dissector": 0.0}
            for i in range(args.repeat):
                print(f"{megabytes:g} MB: run {i + 1} of {args.repeat}", file=sys.stderr,
                      flush=True)
                for name, command in (("plain", plain), ("dissector", dissected)):
                    seconds, cpu_seconds, rss = run(command, home)
                    times[name].append(seconds)
                    cpu[name].append(cpu_seconds)
                    memory[name] = max(memory[name], rss)
            path.unlink()
            plain_s = statistics.median(times["plain"])
            dissector_s = statistics.median(times["dissector"])
            extra_cpu = statistics.median(cpu["dissector"]) - statistics.median(cpu["plain"])
            rows.append((size, plain_s, dissector_s, memory["plain"], memory["dissector"],
                         extra_cpu))

    print(f"tshark -r FILE, plain and with -X lua_script:{os.path.basename(args.dissector)}; "
          f"median of {args.repeat} alternating runs, max RSS the largest; "
          f"{platform.machine()}, {os.cpu_count()} CPUs, load average "
          f"{' '.join(f'{x:.1f}' for x in os.getloadavg())}\n")
    print("| capture | plain | dissector | time ratio | plain max RSS | dissector max RSS "
          "| RSS above plain, per MB of capture | dissector s per MB | dissector CPU s per MB |")
    print("|---|---|---|---|---|---|---|---|---|")
    for size, plain_s, dissector_s, plain_rss, dissector_rss, extra_cpu in rows:
        print(f"| {size:.0f} MB, {args.packet}-byte packets | {plain_s:.2f} s | "
              f"{dissector_s:.2f} s | {dissector_s / plain_s:.1f}x | {plain_rss:.0f} MB | "
              f"{dissector_rss:.0f} MB | {(dissector_rss - plain_rss) / size:.2f} | "
              f"{(dissector_s - plain_s) / size:.3f} | {extra_cpu / size:.3f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
