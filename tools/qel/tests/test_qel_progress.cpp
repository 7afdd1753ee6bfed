// SPDX-License-Identifier: MIT
// The progress line of a long decode, on a terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tool_tests.h"

namespace {

using namespace qeltool;

struct ProgressCase {
  const char *name;
  bool fromPipe;  // the capture comes slowly through standard input
  std::vector<std::string> mentions;
  friend void PrintTo(const ProgressCase &c, std::ostream *os) { *os << c.name; }
};

class Progress : public ::testing::TestWithParam<ProgressCase> {};

// With standard error on a terminal and the frames going elsewhere, a decode
// shows how far it got, and clears the line before its summary.
TEST_P(Progress, ShowsOnATerminal) {
  const ProgressCase &c = GetParam();
  const Capture capture = generatedCapture(93, 20000);
  const std::string path = writeFile(std::string("progress_") + c.name + ".bin", capture.bytes);
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  for (int fd : {in[0], in[1], master, slave}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  std::vector<std::string> args = {qelPath, "decode", c.fromPipe ? "-" : path};
  std::vector<char *> argv;
  for (std::string &arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, qelPath.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(slave);
  if (c.fromPipe) {
    // Two pieces far enough apart for the line to be drawn again, with a
    // rate.
    const size_t half = capture.bytes.size() / 2;
    ASSERT_EQ(write(in[1], capture.bytes.data(), half), static_cast<ssize_t>(half));
    usleep(400000);
    ASSERT_EQ(write(in[1], capture.bytes.data() + half, capture.bytes.size() - half),
              static_cast<ssize_t>(capture.bytes.size() - half));
  }
  close(in[1]);
  std::string screen;
  char buffer[4096];
  for (;;) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) {
      break;
    }
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) {
      break;  // EIO once qel, the last holder of the terminal, exited
    }
    screen.append(buffer, static_cast<size_t>(n));
  }
  close(master);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
  for (const std::string &mention : c.mentions) {
    EXPECT_NE(screen.find(mention), std::string::npos) << screen;
  }
  const size_t summary = screen.find(std::to_string(capture.bytes.size()) + " bytes read");
  ASSERT_NE(summary, std::string::npos) << screen;
  // The progress line is blanked, and the summary starts at its beginning.
  const size_t lineStart = screen.rfind('\r', summary);
  ASSERT_NE(lineStart, std::string::npos) << screen;
  ASSERT_GT(lineStart, 0u);
  const size_t blank = screen.rfind('\r', lineStart - 1);
  ASSERT_NE(blank, std::string::npos) << screen;
  const std::string cleared = screen.substr(blank + 1, lineStart - blank - 1);
  EXPECT_FALSE(cleared.empty());
  EXPECT_EQ(cleared.find_first_not_of(' '), std::string::npos) << screen;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Progress,
    ::testing::Values(ProgressCase{"File", false, {"decoding ", " bytes (", "%)"}},
                      ProgressCase{"SlowPipe", true, {"decoding standard input: ", "MB/s"}}),
    CaseName());

}  // namespace
