#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs bench_decoders several times and prints the ratios that bench/README.md
quotes, each as the median over the runs with the lowest and highest run in
brackets. One run's ratio compares medians of that run's repetitions, measured
side by side on the same machine; the spread over runs shows how far a figure
can be trusted on it.

With --libraries DIR and --reference-libraries DIR, each run starts the
program twice, once on each folder's shared libraries (LD_LIBRARY_PATH; the
program is the same), in turns, and a third table holds each of the
libraries' benchmarks against the reference: for example the libraries of
the .deb against those of a Release build.

Usage: bench/figures.py [--runs N] [--min-time SECONDS]
                        [--libraries DIR --reference-libraries DIR] BENCH_DECODERS
"""

import argparse
import json
import os
import platform
import statistics
import subprocess
import sys
import tempfile

# Each row: what is measured, its benchmark and the literal model it is held
# against.
DECODERS = [
    ("State", "libraryState", "modelState"),
    ("Target", "libraryTarget", "modelTarget"),
    ("Combined", "libraryCombined", "modelCombined"),
    ("Reply", "libraryReply", "modelReply"),
    ("Header", "libraryHeader", "modelHeader"),
    ("Feed, state", "streamState", "modelState"),
    ("Feed, target", "streamTarget", "modelTarget"),
    ("Feed, state and target", "streamCombined", "modelCombined"),
    ("Feed, reply", "streamReply", "modelReply"),
    ("Feed, all three kinds", "streamAll", "modelAll"),
    ("Feed, header-matched", "streamHeader", "modelHeader"),
    ("FeedFrames of 1, all three kinds", "streamFramesAll<1>", "modelAll"),
    ("FeedFrames of 4, all three kinds", "streamFramesAll<4>", "modelAll"),
    ("FeedFrames of 16, all three kinds", "streamFramesAll<16>", "modelAll"),
    ("FeedFrames of 16, state and target", "streamFramesCombined", "modelCombined"),
]
PROFILES = ["noise", "telemetry", "random"]
CHECKSUM_LENGTHS = [1, 5, 15, 31, 127, 255, 4096, 65535]


def one_run(binary, min_time, repetitions, libraries=None):
    """Median real time of each benchmark in one run of the program, on the
    shared libraries in `libraries` when given."""
    env = dict(os.environ)
    if libraries:
        env["LD_LIBRARY_PATH"] = libraries
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "run.json")
        run = subprocess.run(
            [binary, f"--benchmark_min_time={min_time}",
             f"--benchmark_repetitions={repetitions}",
             "--benchmark_report_aggregates_only=true",
             # Repetitions of all benchmarks in random order, so that a change
             # of the machine's load during a run falls on both sides of a
             # ratio alike.
             "--benchmark_enable_random_interleaving=true",
             f"--benchmark_out={out}", "--benchmark_out_format=json"],
            check=False, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
            env=env)
        if run.returncode != 0:
            sys.exit(f"{binary} failed:\n{run.stderr}")
        with open(out, encoding="utf-8") as f:
            report = json.load(f)
    # A single repetition has no aggregate: its one measurement is the median.
    wanted = "median" if repetitions > 1 else None
    times = {b["run_name"]: b["real_time"] for b in report["benchmarks"]
             if b.get("aggregate_name") == wanted}
    return times, report["context"]


def digits(value):
    """Two significant digits: the runs rarely agree on a third."""
    return f"{value:.0f}" if value >= 10 else f"{value:.2f}" if value < 1 else f"{value:.1f}"


def figure(ratios):
    """Median and range of one ratio over the runs."""
    mid = digits(statistics.median(ratios))
    if len(ratios) == 1:
        return f"{mid}x"
    return f"{mid}x ({digits(min(ratios))} to {digits(max(ratios))})"


def main():
    parser = argparse.ArgumentParser(
        description="Medians and spreads of the benchmark ratios over several runs")
    parser.add_argument("binary")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--min-time", default="0.1")
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--libraries", help="folder of the shared libraries measured")
    parser.add_argument("--reference-libraries",
                        help="folder of the shared libraries they are held against")
    args = parser.parse_args()
    if bool(args.libraries) != bool(args.reference_libraries):
        parser.error("--libraries and --reference-libraries go together")
    if args.libraries:
        args.libraries = os.path.abspath(args.libraries)
        args.reference_libraries = os.path.abspath(args.reference_libraries)

    runs = []
    reference_runs = []
    for i in range(args.runs):
        print(f"run {i + 1} of {args.runs}", file=sys.stderr, flush=True)
        # In turns, so that a change of the machine's load falls on both.
        order = [False, True] if i % 2 == 0 else [True, False]
        for reference in order if args.libraries else [False]:
            folder = args.reference_libraries if reference else args.libraries
            times, context = one_run(args.binary, args.min_time, args.repetitions, folder)
            (reference_runs if reference else runs).append(times)

    def ratios(numerator, denominator):
        return [run[numerator] / run[denominator] for run in runs]

    def against_reference(name):
        return [ref[name] / run[name] for run, ref in zip(runs, reference_runs)]

    print(f"{args.runs} run(s) of {os.path.basename(args.binary)} "
          f"--benchmark_min_time={args.min_time} "
          f"--benchmark_repetitions={args.repetitions} "
          "--benchmark_enable_random_interleaving=true; "
          f"{platform.machine()}, {context.get('num_cpus')} CPUs at "
          f"{context.get('mhz_per_cpu')} MHz, load average "
          f"{' '.join(f'{x:.1f}' for x in context.get('load_avg', []))}")
    if args.libraries:
        print(f"Libraries: {args.libraries}; reference: {args.reference_libraries}")
    print("Median over the runs (lowest and highest run); higher is faster "
          "for the library.\n")
    for p, profile in enumerate(PROFILES):
        print(f"Profile {profile}, chunks of 255 bytes:\n")
        print("| decoder | vs literal model | vs memchr |")
        print("|---|---|---|")
        for label, library, model in DECODERS:
            print(f"| {label} | "
                  f"{figure(ratios(f'{model}/{p}', f'{library}/{p}'))} | "
                  f"{figure(ratios(f'memchrFloor/{p}', f'{library}/{p}'))} |")
        print()
    print("| checksum length | vs plain loop |")
    print("|---|---|")
    for length in CHECKSUM_LENGTHS:
        print(f"| {length} | "
              f"{figure(ratios(f'plainLoopChecksum/{length}', f'libraryChecksum/{length}'))} |")
    if not args.libraries:
        return
    print("\nThe libraries against the reference libraries, chunks of 255 bytes:\n")
    print("| decoder | " + " | ".join(PROFILES) + " |")
    print("|---|" + "---|" * len(PROFILES))
    for label, library, _ in DECODERS:
        print(f"| {label} | " + " | ".join(
            figure(against_reference(f"{library}/{p}")) for p in range(len(PROFILES))) + " |")
    print("\n| checksum length | vs reference |")
    print("|---|---|")
    for length in CHECKSUM_LENGTHS:
        print(f"| {length} | {figure(against_reference(f'libraryChecksum/{length}'))} |")


if __name__ == "__main__":
    main()
