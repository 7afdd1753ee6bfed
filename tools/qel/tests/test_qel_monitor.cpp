// SPDX-License-Identifier: MIT
// qel monitor as a user sees it: its full-screen view in a terminal of
// tmux, and its line a second with standard output in a pipe, watching what
// qel replay --pty plays, and the host's commands of a pcapng that holds
// both directions.
#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "capture_tests.h"
#include "test_support.h"

namespace {

using namespace qeltool;

// tmux on a private socket of the test's own.
Result tmux(const std::vector<std::string> &args) {
  std::vector<std::string> full = {"tmux", "-S", pathFor("tmux.socket")};
  full.insert(full.end(), args.begin(), args.end());
  return subprocess::run("/usr/bin/env", full);
}

// q in tmux `session` ends the monitor there, which writes its exit status
// to the file `status`; then the tmux server goes.
void quitsWithStatus0(const std::string &status, const std::string &session) {
  EXPECT_EQ(tmux({"send-keys", "-t", session, "q"}).status, 0);
  const auto quitting = std::chrono::steady_clock::now();
  while (readFile(status).empty() && secondsSince(quitting) < 5) {
    usleep(50000);
  }
  EXPECT_EQ(readFile(status), "0\n");
  tmux({"kill-server"});
}

// The full-screen view in a terminal of 100 by 30: rates, counts and the last
// frames of the link qel replay --pty plays, until q.
TEST(Monitor, ShowsTheLinkUnderTmuxAndQuitsOnQ) {
#if !defined(NORVAK_QEL_TEST_CURSES)
  GTEST_SKIP() << "qel was built without ncurses, so monitor has no full-screen view";
#endif
  const std::string capture = writeFile("monitored.bin", telemetryBytes(303, 400));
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
  while (secondsSince(begun) < 10 &&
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
  quitsWithStatus0(status, "monitor");
  subprocess::sendSignal(replay.child, SIGINT);
  subprocess::finish(replay.child);
}

// Standard output to a file: a summary line a second, and "link lost" once
// the replay has nothing more to send.
TEST(Monitor, PrintsALineASecondWhenNotOnATerminal) {
  const std::string capture = writeFile("monitored_lines.bin", telemetryBytes(304, 600));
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

// The lines after the last summary line of the line form: the statuses
// and the host's commands, as the capture left them.
std::vector<std::string> linesAfterLastSummary(const std::string &out) {
  std::istringstream text(out);
  std::vector<std::string> after;
  for (std::string line; std::getline(text, line);) {
    if (line.rfind("  ", 0) == 0) {
      after.push_back(line.substr(2));
    } else {
      after.clear();
    }
  }
  return after;
}

struct HostCase {
  const char *name;
  std::string capture;
  std::vector<std::string> lines;
  // In the last summary line: the unit's replies, counted as ever.
  std::string unit;
  friend void PrintTo(const HostCase &c, std::ostream *os) { *os << c.name; }
};

class MonitorHost : public ::testing::TestWithParam<HostCase> {};

// A pcapng played whole, in a few milliseconds: the line at its end.
TEST_P(MonitorHost, ShowsTheCommandsOfTheHostsDirection) {
  const HostCase &c = GetParam();
  const Result result =
      runQel({"monitor", writeFile(std::string("host_") + c.name + ".pcapng", c.capture)});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(linesAfterLastSummary(result.out), c.lines) << result.out;
  EXPECT_NE(result.out.find(c.unit), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Captures, MonitorHost,
    ::testing::Values(HostCase{"SplitAndDamaged",
                               kBoth,
                               {"host commands: cmd 2, set-angle 1; 1 departing; 1 damaged",
                                "command: set-angle 9000 -18000",
                                "command: cmd 0x33 (byte 9 not zero)", "command: cmd 0x33"},
                               " 2 valid 0 damaged  0 long replies"},
                      HostCase{"UnitOnly",
                               kSection + interfaceBlock(147) + packetBlock(kT, kReply) +
                                   packetBlock(kT + 1000, kReply),
                               {},
                               " 2 valid 0 damaged  0 long replies"}),
    CaseName());

// The full-screen view shows the same lines below the link's counts, and
// keeps them once the capture has been played, until q.
TEST(Monitor, ShowsTheHostsCommandsUnderTmux) {
#if !defined(NORVAK_QEL_TEST_CURSES)
  GTEST_SKIP() << "qel was built without ncurses, so monitor has no full-screen view";
#endif
  const std::string capture = writeFile("host_screen.pcapng", kBoth);
  const std::string status = pathFor("monitor_host.status");
  unlink(status.c_str());
  const Result started =
      tmux({"new-session", "-d", "-s", "host", "-x", "200", "-y", "40",
            "'" + qelPath + "' monitor '" + capture + "'; echo $? > '" + status + "'; sleep 30"});
  ASSERT_EQ(started.status, 0) << started.err;
  const std::string shown =
      "\nhost commands: cmd 2, set-angle 1; 1 departing; 1 damaged\n"
      "command: set-angle 9000 -18000\n"
      "command: cmd 0x33 (byte 9 not zero)\n"
      "command: cmd 0x33\n";
  std::string screen;
  const auto begun = std::chrono::steady_clock::now();
  while (secondsSince(begun) < 10 && screen.find(shown) == std::string::npos) {
    usleep(100000);
    screen = tmux({"capture-pane", "-p", "-t", "host"}).out;
  }
  EXPECT_NE(screen.find(shown), std::string::npos) << screen;
  EXPECT_NE(screen.find("whole capture was played"), std::string::npos) << screen;
  quitsWithStatus0(status, "host");
}

}  // namespace
