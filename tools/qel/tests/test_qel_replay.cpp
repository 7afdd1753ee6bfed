// SPDX-License-Identifier: MIT
// qel replay to a serial device and to a pseudo-terminal, and into qel
// record.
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

// Replay writes to a device, here the test's pseudo-terminal, at the pace of
// the line.
TEST_F(PseudoTerminal, ReplayPacesTheDevice) {
  const std::string capture = generatedCapture(85, 30).bytes;
  const std::string path = writeFile("paced.bin", capture);
  Child child = start({"replay", "--device", name, "--baud", "19200", path});
  close(child.in);
  std::string got;
  std::chrono::steady_clock::time_point first;
  char buffer[4096];
  while (got.size() < capture.size()) {
    pollfd p = {master, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 10000), 0) << "replay stopped after " << got.size() << " bytes";
    const ssize_t n = read(master, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    if (got.empty()) {
      first = std::chrono::steady_clock::now();
    }
    got.append(buffer, static_cast<size_t>(n));
  }
  const double expected = static_cast<double>(capture.size() - 1) / 1920.0;
  const double ratio = secondsSince(first) / expected;
  const Result rest = subprocess::finish(child);
  EXPECT_EQ(rest.status, 0) << rest.err;
  EXPECT_EQ(got, capture);
  EXPECT_GT(ratio, 0.9);
  EXPECT_LT(ratio, 1.3);
}

// A reader that stops reading fills the device's output queue; Ctrl-C must
// still stop the replay at once.
TEST_F(PseudoTerminal, ReplayStopsOnInterruptWithTheQueueFull) {
  const std::string capture = generatedCapture(95, 8000).bytes;
  const std::string path = writeFile("full_queue.bin", capture);
  Child child = start({"replay", "--device", name, "--rate", "10000000", path});
  close(child.in);
  // The queue takes a few KiB; nothing here reads them.
  usleep(1000000);
  const auto begun = std::chrono::steady_clock::now();
  subprocess::sendSignal(child, SIGINT);
  bool ended = false;
  while (!ended && secondsSince(begun) < 5) {
    int status = 0;
    ended = waitpid(child.pid, &status, WNOHANG) == child.pid;
    if (ended) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    } else {
      usleep(10000);
    }
  }
  const double seconds = secondsSince(begun);
  if (!ended) {
    subprocess::sendSignal(child, SIGKILL);
    waitpid(child.pid, nullptr, 0);
  }
  close(child.out);
  close(child.err);
  EXPECT_TRUE(ended) << "replay ignored Ctrl-C";
  EXPECT_LT(seconds, 1.0);
}

// qel replay --pty: the first line of its output names the terminal it plays
// to.
class Replay {
 public:
  explicit Replay(const std::vector<std::string> &args) {
    std::vector<std::string> full = {"replay", "--pty"};
    full.insert(full.end(), args.begin(), args.end());
    child = start(full);
    close(child.in);
    const std::string line = subprocess::readLines(child, 1, 10000);
    EXPECT_FALSE(line.empty()) << "no terminal named";
    if (!line.empty()) {
      path = line.substr(0, line.size() - 1);
    }
  }

  Child child;
  std::string path;
};

// The test reads the played terminal as a host would; returns the bytes and
// the seconds from the first to the last.
std::pair<std::string, double> readTerminal(const std::string &path, size_t bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  std::string got;
  std::chrono::steady_clock::time_point first;
  char buffer[4096];
  while (fd >= 0 && got.size() < bytes) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) {
      break;
    }
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, bytes - got.size()));
    if (n <= 0) {
      break;
    }
    if (got.empty()) {
      first = std::chrono::steady_clock::now();
    }
    got.append(buffer, static_cast<size_t>(n));
  }
  const double seconds = got.empty() ? 0 : secondsSince(first);
  if (fd >= 0) {
    close(fd);
  }
  return {got, seconds};
}

// qel record on the terminal qel replay --pty names gets the capture byte for
// byte, and with --decode prints the frames qel decode prints.
TEST(RecordReplay, ReplayIntoRecordGivesTheCapture) {
  const Capture capture = generatedCapture(86, 400);
  const std::string source = writeFile("played.bin", capture.bytes);
  const std::string recorded = workDir + "/recorded.bin";
  Replay replay({"--rate", "50000", source});
  ASSERT_FALSE(replay.path.empty());
  const Result record = runQel({"record", "--device", replay.path, "--bytes",
                                std::to_string(capture.bytes.size()), "--decode", recorded});
  EXPECT_EQ(record.status, 0) << record.err;
  EXPECT_EQ(readFile(recorded), capture.bytes);
  EXPECT_EQ(record.out, capture.manifest);
  const Result played = subprocess::finish(replay.child);
  EXPECT_EQ(played.status, 0) << played.err;
}

TEST(RecordReplay, RepeatAndLoopPlayTheCaptureAgain) {
  const std::string capture = generatedCapture(87, 20).bytes;
  const std::string source = writeFile("again.bin", capture);
  {
    Replay replay({"--rate", "50000", "--repeat", "3", source});
    const auto [got, seconds] = readTerminal(replay.path, 3 * capture.size());
    EXPECT_EQ(got, capture + capture + capture);
    const Result played = subprocess::finish(replay.child);
    EXPECT_EQ(played.status, 0) << played.err;
  }
  {
    Replay replay({"--rate", "50000", "--loop", source});
    const size_t wanted = 4 * capture.size() + capture.size() / 2;
    const auto [got, seconds] = readTerminal(replay.path, wanted);
    EXPECT_EQ(got, (capture + capture + capture + capture + capture).substr(0, wanted));
    const Result played = subprocess::finish(replay.child);
    EXPECT_EQ(played.status, 0) << played.err;
  }
}

struct PaceCase {
  const char *name;
  std::vector<std::string> args;
  double bytesPerSecond;
  friend void PrintTo(const PaceCase &c, std::ostream *os) { *os << c.name; }
};

class Pace : public ::testing::TestWithParam<PaceCase> {};

// A reader sees the capture arrive at the rate asked for, ten bits a byte
// when the rate comes from --baud.
TEST_P(Pace, FollowsTheRate) {
  const PaceCase &c = GetParam();
  const std::string capture = generatedCapture(88, 40).bytes;
  const std::string source = writeFile(std::string("pace_") + c.name + ".bin", capture);
  std::vector<std::string> args = c.args;
  args.push_back(source);
  Replay replay(args);
  const auto [got, seconds] = readTerminal(replay.path, capture.size());
  EXPECT_EQ(got, capture);
  const double ratio = seconds / (static_cast<double>(capture.size() - 1) / c.bytesPerSecond);
  EXPECT_GT(ratio, 0.9);
  EXPECT_LT(ratio, 1.3);
  const Result played = subprocess::finish(replay.child);
  EXPECT_EQ(played.status, 0) << played.err;
}

INSTANTIATE_TEST_SUITE_P(Rates, Pace,
                         ::testing::Values(PaceCase{"Baud9600", {"--baud", "9600"}, 960},
                                           PaceCase{"Baud19200", {"--baud", "19200"}, 1920},
                                           PaceCase{"Rate3000", {"--rate", "3000"}, 3000}),
                         CaseName());

// A reader that closes before the end leaves the replay unfinished.
TEST(RecordReplay, ReaderClosingEarlyFails) {
  const std::string capture = generatedCapture(89, 200).bytes;
  const std::string source = writeFile("early.bin", capture);
  Replay replay({"--rate", "2000", source});
  const auto [got, seconds] = readTerminal(replay.path, 100);
  EXPECT_EQ(got, capture.substr(0, 100));
  const Result played = subprocess::finish(replay.child);
  EXPECT_EQ(played.status, 1);
  EXPECT_NE(played.err.find("closed"), std::string::npos) << played.err;
}

// Programs that open the terminal, read a little and close it, one after
// another, are each served in turn, at the pace asked for: together they get
// the capture byte for byte, and the replay ends well once the last has it.
TEST(RecordReplay, ServesEachReaderInTurn) {
  const std::string capture = generatedCapture(90, 60).bytes;
  const std::string source = writeFile("turns.bin", capture);
  Replay replay({"--rate", "5000", source});
  ASSERT_FALSE(replay.path.empty());
  std::string got;
  for (const size_t piece : {size_t{1}, size_t{40}, size_t{7}, size_t{90}}) {
    const auto [bytes, seconds] = readTerminal(replay.path, piece);
    EXPECT_EQ(bytes.size(), piece) << "a reader after " << got.size() << " bytes";
    got += bytes;
    // The next one comes a moment later, as a host started after another
    // would: long enough for the replay to see the terminal without a reader.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  got += readTerminal(replay.path, capture.size() - got.size()).first;
  EXPECT_EQ(got, capture);
  const Result played = subprocess::finish(replay.child);
  EXPECT_EQ(played.status, 0) << played.err;
}

// One byte played is "1 byte".
TEST(RecordReplay, CountsOneBytePlayed) {
  const std::string source = writeFile("one.bin", "x");
  Replay replay({source});
  ASSERT_FALSE(replay.path.empty());
  EXPECT_EQ(readTerminal(replay.path, 1).first, "x");
  const Result played = subprocess::finish(replay.child);
  EXPECT_EQ(played.status, 0) << played.err;
  EXPECT_EQ(played.err, "played 1 byte to " + replay.path + "\n");
}

}  // namespace
