// SPDX-License-Identifier: MIT
// qel unit as a host meets it: on a pseudo-terminal at 921,600 baud, sending
// state frames at 100 Hz and target frames at 10 Hz and answering a host
// that sends a command every 20 ms (50 Hz). It measures how far each
// telemetry frame arrives from its place in the schedule, frame k of a kind
// due k / hz after the unit's start, at the median, the 99th percentile and
// the worst, and the unit's share of one core (user and system time from
// /proc/PID/stat over the run).
//
// The unit's start is not seen from outside, so each run takes the earliest
// frame as on time: no frame leaves before it is due, and what the figures
// show is how much later than that frame the others are. Each frame's
// arrival is the return of the read that completes it.
//
// Usage: bench_unit QEL [SECONDS [ROUNDS]].
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "norvak_qel_common.h"
#include "norvak_qel_stream.h"
#include "unit/telemetry.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStateHz = 100;
constexpr int kTargetHz = 10;
constexpr int kCommandHz = 50;
// The pattern's frame number: its last two data bytes, which begin at
// frame byte 2.
constexpr size_t kNumberAt = 2 + qel::kTelemetryDataSize - 2;

int64_t nanosSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

// The host's commands in turn, each as the library encodes it.
std::vector<uint8_t> command(int n) {
  std::vector<uint8_t> frame(NORVAK_QEL_FRAME_SIZE);
  switch (n % 5) {
    case 0:
      norvak_qelTurn(frame.data(), 100, -50);
      break;
    case 1:
      norvak_qelZoomUp(frame.data(), 20);
      break;
    case 2:
      norvak_qelSetAngle(frame.data(), static_cast<int16_t>(n % 9000), -2000);
      break;
    case 3:
      norvak_qelZoomStop(frame.data());
      break;
    default:
      norvak_qelTrackPoint(frame.data(), static_cast<int16_t>(n % 900), 100);
      break;
  }
  return frame;
}

struct Arrival {
  uint8_t kind;
  uint16_t number;
  int64_t at;  // nanoseconds since the run's start
};

struct Run {
  std::vector<double> lateness[2];  // microseconds: state, target
  uint64_t frames[2] = {};
  uint64_t replies = 0;
  uint64_t commands = 0;
  double cpuPercent = 0;
};

// Each frame's distance behind the earliest of its kind, measured against
// the schedule.
void placeOnSchedule(const std::vector<Arrival> &arrivals, uint8_t kind, int hz,
                     std::vector<double> &out) {
  int64_t origin = INT64_MAX;
  const qel::Schedule schedule(static_cast<unsigned>(hz));
  for (const Arrival &a : arrivals) {
    if (a.kind == kind) {
      origin = std::min(origin, a.at - schedule.dueAt(a.number));
    }
  }
  for (const Arrival &a : arrivals) {
    if (a.kind == kind) {
      out.push_back(static_cast<double>(a.at - schedule.dueAt(a.number) - origin) / 1000.0);
    }
  }
}

// The reference: the least a sender can do, a process that sleeps to each
// frame's due time on the monotonic clock and writes it, and reads and drops
// what the host sends. Its schedule and frames are the stand-in's own. It
// runs until it is killed.
[[noreturn]] void referenceSender(const std::string &path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) {
    _exit(1);
  }
  std::thread drain([fd] {
    uint8_t bytes[256];
    while (read(fd, bytes, sizeof bytes) > 0) {
    }
  });
  drain.detach();
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const int64_t origin = static_cast<int64_t>(start.tv_sec) * 1000000000 + start.tv_nsec;
  uint64_t k[2] = {0, 0};
  const qel::Schedule schedules[2] = {qel::Schedule(kStateHz), qel::Schedule(kTargetHz)};
  const uint8_t kinds[2] = {NORVAK_QEL_KIND_STATE, NORVAK_QEL_KIND_TARGET};
  const qel::TelemetryData pattern;
  for (;;) {
    const int64_t due[2] = {schedules[0].dueAt(k[0]), schedules[1].dueAt(k[1])};
    const size_t kind = due[0] <= due[1] ? 0 : 1;
    const int64_t at = origin + due[kind];
    const timespec wake = {static_cast<time_t>(at / 1000000000),
                           static_cast<long>(at % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
    const qel::FrameBytes frame = pattern.frame(kinds[kind], k[kind]);
    if (write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
      _exit(1);
    }
    ++k[kind];
  }
}

Run measure(const std::string &qel, double seconds, bool reference) {
  int host = -1;
  int slave = -1;
  if (openpty(&host, &slave, nullptr, nullptr, nullptr) != 0) {
    perror("bench_unit: openpty");
    exit(1);
  }
  bench::makeRaw(slave);
  const std::string path = ttyname(slave);
  fcntl(host, F_SETFD, FD_CLOEXEC);
  const Clock::time_point start = Clock::now();
  pid_t pid = -1;
  if (reference) {
    // Forked before any thread of this process starts.
    pid = fork();
    if (pid < 0) {
      perror("bench_unit: fork");
      exit(1);
    }
    if (pid == 0) {
      close(host);
      close(slave);
      referenceSender(path);
    }
  } else {
    pid = bench::spawn({qel, "unit", "--device", path, "--baud", "921600", "--state-hz",
                        std::to_string(kStateHz), "--target-hz", std::to_string(kTargetHz)},
                       true);
  }
  close(slave);

  std::atomic<bool> done{false};
  std::atomic<bool> sending{false};
  std::vector<Arrival> arrivals;
  Run run;
  std::thread reader([&] {
    norvak_qel_stream stream;
    norvak_qelStreamInit(
        &stream, NORVAK_QEL_STREAM_STATE | NORVAK_QEL_STREAM_TARGET | NORVAK_QEL_STREAM_REPLY);
    uint8_t buffer[4096];
    norvak_qel_frame frames[16];
    while (!done) {
      pollfd p = {host, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) {
        continue;
      }
      const ssize_t n = read(host, buffer, sizeof buffer);
      if (n <= 0) {
        // The unit has not opened its side yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      const int64_t at = nanosSince(start);
      size_t used = 0;
      size_t count = 0;
      do {
        used += norvak_qelStreamFeedFrames(&stream, buffer + used, static_cast<size_t>(n) - used,
                                           frames, 16, &count);
        for (size_t i = 0; i < count; ++i) {
          const norvak_qel_frame &f = frames[i];
          if (f.kind == NORVAK_QEL_KIND_REPLY) {
            ++run.replies;
            continue;
          }
          const auto number =
              static_cast<uint16_t>(f.data[kNumberAt] | (f.data[kNumberAt + 1] << 8));
          arrivals.push_back({f.kind, number, at});
          sending = true;
        }
      } while (count == 16);
    }
  });

  // The host starts once the unit is sending, its line open and
  // configured: bytes written before then may be flushed with the line.
  for (int i = 0; i < 1000 && !sending; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double cpuBefore = bench::cpuSeconds(pid);
  const Clock::time_point from = Clock::now();
  const int total = static_cast<int>(seconds * kCommandHz);
  for (int n = 0; n < total; ++n) {
    std::this_thread::sleep_until(from + std::chrono::microseconds(1000000 / kCommandHz) * n);
    const std::vector<uint8_t> frame = command(n);
    if (write(host, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
      perror("bench_unit: write");
    }
    ++run.commands;
  }
  std::this_thread::sleep_until(from + std::chrono::microseconds(1000000 / kCommandHz) * total);
  const double wall = std::chrono::duration<double>(Clock::now() - from).count();
  run.cpuPercent = 100.0 * (bench::cpuSeconds(pid) - cpuBefore) / wall;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  done = true;
  reader.join();
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(host);
  placeOnSchedule(arrivals, NORVAK_QEL_KIND_STATE, kStateHz, run.lateness[0]);
  placeOnSchedule(arrivals, NORVAK_QEL_KIND_TARGET, kTargetHz, run.lateness[1]);
  run.frames[0] = run.lateness[0].size();
  run.frames[1] = run.lateness[1].size();
  return run;
}

}  // namespace

int main(int argc, char **argv) {
  const bench::Arguments given = bench::arguments(argc, argv, 10.0, 3);
  const std::string &qel = given.qel;
  const double seconds = given.seconds;
  const int rounds = given.rounds;
  utsname machine{};
  uname(&machine);
  printf("bench_unit %s %g %d\n", qel.c_str(), seconds, rounds);
  printf(
      "%s %s, %ld CPUs; qel unit on a pty at 921600 baud, %d Hz state + %d Hz target "
      "frames, a host command every %d ms\n\n",
      machine.sysname, machine.machine, sysconf(_SC_NPROCESSORS_ONLN), kStateHz, kTargetHz,
      1000 / kCommandHz);
  // The unit and the reference take turns, round after round, so that
  // what else the machine does falls on each alike.
  Run pooled[2];
  for (int round = 0; round < rounds; ++round) {
    for (size_t t = 0; t < 2; ++t) {
      const Run r = measure(qel, seconds, t == 1);
      for (size_t k = 0; k < 2; ++k) {
        pooled[t].lateness[k].insert(pooled[t].lateness[k].end(), r.lateness[k].begin(),
                                     r.lateness[k].end());
        pooled[t].frames[k] += r.frames[k];
      }
      pooled[t].replies += r.replies;
      pooled[t].commands += r.commands;
      pooled[t].cpuPercent += r.cpuPercent / rounds;
    }
  }
  printf("%-22s %-14s %8s %8s %8s %8s %10s %8s\n", "", "behind schedule", "frames", "p50 us",
         "p99 us", "max us", "CPU % core", "replies");
  const char *const tools[2] = {"qel unit", "reference sender"};
  const char *const names[2] = {"state", "target"};
  for (size_t t = 0; t < 2; ++t) {
    for (size_t k = 0; k < 2; ++k) {
      const std::vector<double> &v = pooled[t].lateness[k];
      printf("%-22s %-14s %8llu %8.1f %8.1f %8.1f", tools[t], names[k],
             static_cast<unsigned long long>(pooled[t].frames[k]), bench::percentile(v, 0.5),
             bench::percentile(v, 0.99), v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()));
      if (k == 0) {
        printf(" %10.2f %4llu/%-4llu\n", pooled[t].cpuPercent,
               static_cast<unsigned long long>(pooled[t].replies),
               static_cast<unsigned long long>(pooled[t].commands));
      } else {
        printf("\n");
      }
    }
  }
  printf("\ngoals for qel unit: state p99 within 1000 us, CPU under 2 %% of a core\n");
  return 0;
}
