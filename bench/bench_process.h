// SPDX-License-Identifier: MIT
// What the benchmarks that run qel as a child share: starting it, its share
// of a core from /proc, a raw pseudo-terminal at 921,600 baud and the
// percentile of a set of samples.
#ifndef BENCH_PROCESS_H
#define BENCH_PROCESS_H

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char **environ;

namespace bench {

// Starts `args` (found on PATH), its standard error and, when `quiet`, its
// standard output to /dev/null; exits when it cannot.
inline pid_t spawn(const std::vector<std::string> &args, bool quiet = false) {
  std::vector<char *> argv;
  std::vector<std::string> copy = args;
  for (std::string &a : copy) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    fprintf(stderr, "cannot run %s\n", argv[0]);
    exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Seconds of CPU the process has used, user and system.
inline double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) {
    return 0;
  }
  unsigned long utime = 0;
  unsigned long stime = 0;
  // Fields after the command's closing parenthesis: state is the 3rd field,
  // utime the 14th and stime the 15th.
  sscanf(text.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
         &stime);
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline void makeRaw(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  cfsetspeed(&t, B921600);
  tcsetattr(fd, TCSANOW, &t);
}

// QEL [SECONDS [ROUNDS]], as both benchmarks take them; exits with the
// usage when QEL is missing.
struct Arguments {
  std::string qel;
  double seconds;
  int rounds;
};

inline Arguments arguments(int argc, char **argv, double seconds, int rounds) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s QEL [SECONDS [ROUNDS]]\n", argv[0]);
    exit(2);
  }
  return {argv[1], argc > 2 ? atof(argv[2]) : seconds, argc > 3 ? atoi(argv[3]) : rounds};
}

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) {
    return 0;
  }
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace bench

#endif
