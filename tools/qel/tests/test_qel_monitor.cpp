// SPDX-License-Identifier: MIT
// qel monitor as a user sees it: its full-screen view in a terminal of
// tmux, and its line a second with standard output in a pipe, watching what
// qel replay --pty plays.
#include <signal.h>
#include <unistd.h>

#include <sstream>

#include "capture_tests.h"

namespace {

using namespace qeltest;

// tmux on a private socket of the test's own.
Result tmux(const std::vector<std::string> &args) {
  std::vector<std::string> full = {"tmux", "-S", pathFor("tmux.socket")};
  full.insert(full.end(), args.begin(), args.end());
  return subprocess::run("/usr/bin/env", full);
}

// The full-screen view in a terminal of 100 by 30: rates, counts and the last
// frames of the link qel replay --pty plays, until q.
TEST(Monitor, ShowsTheLinkUnderTmuxAndQuitsOnQ) {
#if !defined(NORVAK_QEL_TEST_CURSES)
  GTEST_SKIP() << "qel was built without ncurses, so monitor has no full-screen view";
#endif
  const std::string capture = save("monitored.bin", telemetryBytes(303, 400));
  Played replay({"--loop", "--baud", "115200", capture});
  ASSERT_FALSE(replay.terminal.empty());
  const std::string status = pathFor("monitor.status");
  unlink(status.c_str());
  const Result started = tmux({"new-session", "-d", "-s", "monitor", "-x", "100", "-y", "30",
                               "'" + qelPath + "' monitor --device " + replay.terminal +
                                   "; echo $? > '" + status + "'; sleep 30"});
  ASSERT_EQ(started.status, 0) << started.err;
  std::string screen;
  const auto begun = std::chrono::steady_clock::now();
  // Until a second of rates has been counted.
  while (since(begun) < 10 &&
         (screen.find("state") == std::string::npos || screen.find(" 1.") == std::string::npos)) {
    usleep(200000);
    screen = tmux({"capture-pane", "-p", "-t", "monitor"}).out;
  }
  usleep(1200000);
  screen = tmux({"capture-pane", "-p", "-t", "monitor"}).out;
  EXPECT_NE(screen.find("qel monitor  " + replay.terminal), std::string::npos) << screen;
  EXPECT_NE(screen.find("rate Hz"), std::string::npos) << screen;
  EXPECT_NE(screen.find("link ok"), std::string::npos) << screen;
  for (const char *kind : {"state", "target", "reply"}) {
    const size_t row = screen.find(std::string("\n") + kind + " ");
    ASSERT_NE(row, std::string::npos) << kind << "\n" << screen;
    std::istringstream fields(screen.substr(row + 1, screen.find('\n', row + 1) - row - 1));
    std::string name;
    double hz = 0;
    unsigned long long valid = 0;
    fields >> name >> hz >> valid;
    EXPECT_GT(hz, 0) << kind << "\n" << screen;
    EXPECT_GT(valid, 0u) << kind << "\n" << screen;
  }
  EXPECT_NE(screen.find("last state frame:\n  EE 16"), std::string::npos) << screen;
  EXPECT_NE(screen.find("last target frame:\n  EE 18"), std::string::npos) << screen;
  EXPECT_EQ(tmux({"send-keys", "-t", "monitor", "q"}).status, 0);
  const auto quitting = std::chrono::steady_clock::now();
  while (load(status).empty() && since(quitting) < 5) {
    usleep(50000);
  }
  EXPECT_EQ(load(status), "0\n");
  tmux({"kill-server"});
  subprocess::sendSignal(replay.child, SIGINT);
  subprocess::finish(replay.child);
}

// Standard output to a file: a summary line a second, and "link lost" once
// the replay has nothing more to send.
TEST(Monitor, PrintsALineASecondWhenNotOnATerminal) {
  const std::string capture = save("monitored_lines.bin", telemetryBytes(304, 600));
  Played replay({"--baud", "115200", capture});
  ASSERT_FALSE(replay.terminal.empty());
  Child child =
      subprocess::start(qelPath, {"monitor", "--device", replay.terminal, "--lost", "0.5"});
  close(child.in);
  const std::string lines = subprocess::readLines(child, 3, 10000);
  subprocess::sendSignal(child, SIGINT);
  const Result rest = subprocess::finish(child);
  EXPECT_EQ(rest.status, 0) << rest.err;
  std::istringstream text(lines + rest.out);
  std::string line;
  std::vector<std::string> all;
  while (std::getline(text, line)) {
    all.push_back(line);
  }
  ASSERT_GE(all.size(), 3u) << lines;
  EXPECT_NE(all[0].find("state "), std::string::npos) << all[0];
  EXPECT_NE(all[0].find(" Hz "), std::string::npos) << all[0];
  EXPECT_NE(all[0].find("bytes/s"), std::string::npos) << all[0];
  EXPECT_NE(all[0].find("link ok"), std::string::npos) << all[0];
  // 600 frames at 11,520 bytes a second are over within two seconds.
  EXPECT_NE(all.back().find("LINK LOST"), std::string::npos) << all.back();
  subprocess::finish(replay.child);
}

}  // namespace
