/* SPDX-License-Identifier: MIT */
// Runs a program of the project as a user would, with its standard input,
// output and error on pipes, for the tests of the tool and the examples.
#ifndef NORVAK_QEL_SUBPROCESS_H
#define NORVAK_QEL_SUBPROCESS_H

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern char **environ;

namespace subprocess {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// A running program with its standard input, output and error on pipes.
struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  int err = -1;
};

inline Child start(const std::string &program, const std::vector<std::string> &args) {
  int in[2];
  int out[2];
  int err[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  std::vector<std::string> full = {program};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &arg : full) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  Child child;
  EXPECT_EQ(posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  child.in = in[1];
  child.out = out[0];
  child.err = err[0];
  return child;
}

// Sends signal `number` to the child. A child that never started has pid -1, and
// kill(-1, ...) would signal every process the user owns: that is refused
// as a failure of the test instead.
inline void sendSignal(const Child &child, int number) {
  if (child.pid <= 0) {
    ADD_FAILURE() << "no child to send signal " << number << " to";
    return;
  }
  kill(child.pid, number);
}

// Reads both pipes until the child closes them, so that neither can fill up,
// then waits for it.
inline Result finish(Child &child) {
  Result result;
  pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  int open = 2;
  char buffer[4096];
  while (open > 0 && poll(fds, 2, 20000) > 0) {
    for (pollfd &p : fds) {
      if (p.fd >= 0 && (p.revents & (POLLIN | POLLHUP)) != 0) {
        const ssize_t got = read(p.fd, buffer, sizeof buffer);
        if (got <= 0) {
          close(p.fd);
          p.fd = -1;
          --open;
        } else {
          (p.fd == child.out ? result.out : result.err).append(buffer, static_cast<size_t>(got));
        }
      }
    }
  }
  int status = 0;
  waitpid(child.pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Runs a program to its end with `input` on its standard input.
inline Result run(const std::string &program, const std::vector<std::string> &args,
                  const std::string &input = "") {
  Child child = start(program, args);
  size_t written = 0;
  while (written < input.size()) {
    const ssize_t n = write(child.in, input.data() + written, input.size() - written);
    if (n <= 0) {
      break;
    }
    written += static_cast<size_t>(n);
  }
  close(child.in);
  return finish(child);
}

// Reads the child's standard output until it holds `lines` lines. Returns
// what it read; fewer lines when nothing came for `timeoutMs`.
inline std::string readLines(Child &child, size_t lines, int timeoutMs) {
  std::string out;
  char buffer[4096];
  while (static_cast<size_t>(std::count(out.begin(), out.end(), '\n')) < lines) {
    pollfd p = {child.out, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) {
      break;
    }
    const ssize_t n = read(child.out, buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace subprocess

#endif
