// SPDX-License-Identifier: MIT
// qel decode of captures, of a serial device and of a UDP port.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tool_tests.h"

namespace {

using namespace qeltool;

// Every frame the generator put in the capture, in order, with its offset,
// although many arrive back to back.
TEST(Tool, DecodesAGeneratedCapture) {
  const Capture capture = generatedCapture(77, 2000);
  const std::string path = workDir + "/capture.bin";
  std::ofstream(path, std::ios::binary) << capture.bytes;
  const Result result = runQel({"decode", path});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, capture.manifest);
  EXPECT_NE(result.err.find(std::to_string(capture.bytes.size()) + " bytes read"),
            std::string::npos)
      << result.err;
}

TEST(Tool, DecodesHexTextFromStandardInput) {
  const Capture capture = generatedCapture(78, 300);
  const Result result = runQel({"decode", "--hex", "-"}, odText(capture.bytes));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, capture.manifest);
}

// A frame of 32 bytes: EE, kind, 29 bytes of `fill`, then the sum of the
// bytes before it; `damage` flips a bit of the sum.
std::string recordFrame(uint8_t kind, uint8_t fill, bool damage = false) {
  std::string frame = {'\xEE', static_cast<char>(kind)};
  frame.append(29, static_cast<char>(fill));
  unsigned sum = 0;
  for (char c : frame) {
    sum += static_cast<uint8_t>(c);
  }
  frame += static_cast<char>((sum & 0xFF) ^ (damage ? 1 : 0));
  return frame;
}

struct SummaryCase {
  const char *name;
  std::string bytes;
  const char *summary;
  friend void PrintTo(const SummaryCase &c, std::ostream *os) { *os << c.name; }
};

class Summary : public ::testing::TestWithParam<SummaryCase> {};

// The summary line gives the stream's counts: valid and damaged frames of
// each kind, replies dropped for their length, bytes read and bytes outside
// every frame.
TEST_P(Summary, CountsEveryKind) {
  const SummaryCase &c = GetParam();
  const Result result = runQel({"decode", writeFile(std::string("summary_") + c.name, c.bytes)});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, std::string(c.summary) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Captures, Summary,
    ::testing::Values(
        SummaryCase{"EveryCount",
                    "\x01\x02" + recordFrame(0x16, 0) + recordFrame(0x18, 0, true) +
                        std::string("\xEE\x19\x44\x00\x4B", 5) + "\xEE\x19\x44\x7C\x03",
                    "1 state, 0 target, 1 reply frames; damaged: 0 state, 1 target, 0 reply, 1 "
                    "long reply; 76 bytes read, 39 outside frames"},
        SummaryCase{"OneByte", "\x05",
                    "0 state, 0 target, 0 reply frames; damaged: 0 state, 0 target, 0 reply, 0 "
                    "long replies; 1 byte read, 1 outside frames"},
        SummaryCase{"Damaged",
                    recordFrame(0x16, 1, true) + recordFrame(0x16, 2, true) + recordFrame(0x18, 3) +
                        std::string("\xEE\x19\x44\x00\x4C", 5),
                    "0 state, 1 target, 0 reply frames; damaged: 2 state, 0 target, 1 reply, 0 "
                    "long replies; 101 bytes read, 69 outside frames"}),
    CaseName());

struct UnfinishedCase {
  const char *name;
  std::vector<std::string> args;  // FILE stands for the capture's path
  std::string input;              // the capture, or the text on standard input
  std::string says;               // empty: nothing is unfinished
  friend void PrintTo(const UnfinishedCase &c, std::ostream *os) { *os << c.name; }
};

class UnfinishedAtTheEnd : public ::testing::TestWithParam<UnfinishedCase> {};

// A capture that stops in the middle of a frame names the frame it dropped,
// as decode --device does for a lost device, after the frames and before
// the summary; the decode itself went well.
TEST_P(UnfinishedAtTheEnd, IsNamed) {
  const UnfinishedCase &c = GetParam();
  const std::string path = writeFile(std::string("unfinished_") + c.name, c.input);
  std::vector<std::string> args = {"decode"};
  for (const std::string &arg : c.args) {
    args.push_back(arg == "FILE" ? path : arg);
  }
  const bool fromStdin = args.back() == "-";
  const Result result = runQel(args, fromStdin ? c.input : "");
  EXPECT_EQ(result.status, 0) << result.err;
  const size_t summary = result.err.find(" bytes read");
  ASSERT_NE(summary, std::string::npos) << result.err;
  if (c.says.empty()) {
    EXPECT_EQ(result.err.find("dropped"), std::string::npos) << result.err;
    return;
  }
  const std::string name = fromStdin ? "standard input" : path;
  const size_t said = result.err.find("qel: " + name + ": the capture ended after ");
  EXPECT_NE(said, std::string::npos) << result.err;
  EXPECT_NE(result.err.find("; dropped " + c.says + "\n"), std::string::npos) << result.err;
  EXPECT_LT(said, summary) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Captures, UnfinishedAtTheEnd,
    ::testing::Values(UnfinishedCase{"StateFrame",
                                     {"FILE"},
                                     std::string("\xEE\x16\x01\x02\x03", 5),
                                     "an unfinished state frame: 5 of 32 bytes from offset 0"},
                      UnfinishedCase{"ReplyAfterAFrame",
                                     {"FILE"},
                                     std::string("\xEE\x19\x44\x00\x4B\xEE\x19\x44\x02\x01", 10),
                                     "an unfinished reply frame: 5 of 7 bytes from offset 5"},
                      UnfinishedCase{"StandardInput",
                                     {"-"},
                                     std::string("\x00\xEE\x18", 3),
                                     "an unfinished target frame: 2 of 32 bytes from offset 1"},
                      UnfinishedCase{"HexText",
                                     {"--hex", "-"},
                                     "ee 16 01\n",
                                     "an unfinished state frame: 3 of 32 bytes from offset 0"},
                      UnfinishedCase{
                          "Finished", {"FILE"}, std::string("\xEE\x19\x44\x00\x4B", 5), ""}),
    CaseName());

// `qel decode big.bin | head`: the reader has what it wanted; qel ends at
// once with its own status and no message.
TEST(Tool, EndsQuietlyWhenTheReaderGoesAway) {
  const Capture capture = generatedCapture(91, 3000);
  ASSERT_GT(capture.manifest.size(), 4u * 65536) << "the output must outgrow the pipe";
  const std::string path = writeFile("for_head.bin", capture.bytes);
  const Result result =
      runShell("{ \"$0\" decode '" + path + "'; echo \"status $?\" >&2; } | head -n 1");
  EXPECT_EQ(result.out, capture.manifest.substr(0, capture.manifest.find('\n') + 1));
  EXPECT_EQ(result.err, "status 4\n");
  const Result help = runQel({"--help"});
  EXPECT_NE(help.out.find("4 the reader of standard output went away"), std::string::npos)
      << help.out;
}

TEST_F(PseudoTerminal, DecodePrintsFramesLiveUntilInterrupted) {
  const Capture capture = generatedCapture(79, 150);
  Child child = start({"decode", "--device", name, "--baud", "115200"});
  close(child.in);
  const size_t expectedLines =
      static_cast<size_t>(std::count(capture.manifest.begin(), capture.manifest.end(), '\n'));
  // Send in small pieces, as a serial line delivers them.
  for (size_t at = 0; at < capture.bytes.size(); at += 64) {
    const size_t len = std::min<size_t>(64, capture.bytes.size() - at);
    ASSERT_EQ(write(master, capture.bytes.data() + at, len), static_cast<ssize_t>(len));
  }
  const std::string out = subprocess::readLines(child, expectedLines, 10000);
  ASSERT_EQ(static_cast<size_t>(std::count(out.begin(), out.end(), '\n')), expectedLines)
      << "frames stopped arriving:\n"
      << out;
  subprocess::sendSignal(child, SIGINT);
  const Result rest = subprocess::finish(child);
  EXPECT_EQ(rest.status, 0) << rest.err;
  EXPECT_EQ(out + rest.out, capture.manifest);
  EXPECT_NE(rest.err.find("bytes read"), std::string::npos) << rest.err;
}

// The unit goes away with half a frame sent: qel says so, names the frame
// it dropped and fails, after printing every frame that came before.
TEST_F(PseudoTerminal, DecodeReportsALostDevice) {
  const Capture capture = generatedCapture(83, 100);
  Child child = start({"decode", "--device", name});
  close(child.in);
  std::string partial = "\xEE\x16";
  partial += std::string(10, '\x01');
  const std::string sent = capture.bytes + partial;
  ASSERT_EQ(write(master, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  const std::string out = subprocess::readLines(child, lineCount(capture.manifest), 10000);
  ASSERT_EQ(out, capture.manifest);
  close(master);
  master = -1;
  const Result rest = subprocess::finish(child);
  EXPECT_EQ(rest.status, 1) << rest.err;
  EXPECT_EQ(rest.out, "");
  EXPECT_NE(rest.err.find("lost"), std::string::npos) << rest.err;
  EXPECT_NE(rest.err.find("state frame: 12 of 32 bytes from offset " +
                          std::to_string(capture.bytes.size())),
            std::string::npos)
      << rest.err;
  EXPECT_NE(rest.err.find(std::to_string(sent.size()) + " bytes read"), std::string::npos)
      << rest.err;
}

// Waits until a program has bound `address`'s UDP port, read from the
// kernel's table of sockets: a probe that bound the port itself would hold
// it for a moment, and the program binding it then would fail.
bool boundElsewhere(sockaddr_in address, double timeoutSeconds) {
  const unsigned wanted = ntohs(address.sin_port);
  const auto begun = std::chrono::steady_clock::now();
  while (secondsSince(begun) < timeoutSeconds) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);  // the column titles
    while (std::getline(table, line)) {
      unsigned port = 0;
      if (sscanf(line.c_str(), " %*u: %*x:%x", &port) == 1 && port == wanted) {
        return true;
      }
    }
    usleep(5000);
  }
  return false;
}

// qel decode --udp prints the frames of the datagrams as they come, across
// datagram boundaries, with each read's time when asked, until Ctrl-C.
TEST(DecodeUdp, PrintsFramesLiveUntilInterrupted) {
  for (const bool timed : {false, true}) {
    SCOPED_TRACE(timed ? "--time" : "untimed");
    sockaddr_in address = freeLoopbackPort();
    const Capture capture = generatedCapture(timed ? 96 : 95, 150);
    std::vector<std::string> args = {"decode", "--udp",
                                     "127.0.0.1:" + std::to_string(ntohs(address.sin_port))};
    if (timed) {
      args.push_back("--time");
    }
    Child child = start(args);
    close(child.in);
    ASSERT_TRUE(boundElsewhere(address, 10));
    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sender, 0);
    const double before = static_cast<double>(time(nullptr));
    for (size_t at = 0; at < capture.bytes.size(); at += 100) {
      const size_t len = std::min<size_t>(100, capture.bytes.size() - at);
      ASSERT_EQ(sendto(sender, capture.bytes.data() + at, len, 0,
                       reinterpret_cast<sockaddr *>(&address), sizeof address),
                static_cast<ssize_t>(len));
    }
    close(sender);
    const size_t expectedLines = lineCount(capture.manifest);
    const std::string out = subprocess::readLines(child, expectedLines, 10000);
    ASSERT_EQ(lineCount(out), expectedLines) << "frames stopped arriving:\n" << out;
    subprocess::sendSignal(child, SIGINT);
    const Result rest = subprocess::finish(child);
    EXPECT_EQ(rest.status, 0) << rest.err;
    EXPECT_NE(rest.err.find(std::to_string(capture.bytes.size()) + " bytes read"),
              std::string::npos)
        << rest.err;
    if (!timed) {
      EXPECT_EQ(out + rest.out, capture.manifest);
      continue;
    }
    // "SECONDS.MICROS OFFSET KIND BYTES": the manifest's lines after a time
    // of this run.
    // time() drops the fraction of its second, so a line stamped late in the
    // last second may stand after it: the bounds allow a second more.
    const double after = static_cast<double>(time(nullptr)) + 2;
    std::istringstream lines(out + rest.out);
    std::string stripped;
    std::string line;
    while (std::getline(lines, line)) {
      const double at = std::stod(line.substr(0, line.find(' ')));
      EXPECT_GE(at, before - 1) << line;
      EXPECT_LE(at, after) << line;
      stripped += line.substr(line.find(' ') + 1) + "\n";
    }
    EXPECT_EQ(stripped, capture.manifest);
  }
}

// decode --commands --udp reads each datagram alone, as command frames or as
// network messages, whichever frames more of its bytes: a frame split over
// two datagrams is stray bytes, and the summary counts both kinds.
TEST(DecodeUdp, ReadsEachHostDatagramAsOneKind) {
  const std::string setAngle("\xEB\x90\x26\xB0\xB9\x28\x23\0\0\0\0\0\0\0\0\x55", 16);
  const std::string cmd33("\xEB\x90\x33\0\0\0\0\0\0\0\0\0\0\0\0\xAE", 16);
  const std::string carried = "\xEB\x90\x10" + setAngle + "\xAA";
  const std::vector<std::string> datagrams = {std::string("\xEB\x90\x03\x01\x02\x03\x06", 7),
                                              setAngle + cmd33, setAngle.substr(0, 9),
                                              setAngle.substr(9), carried};
  const std::string setAngleHex = "EB 90 26 B0 B9 28 23 00 00 00 00 00 00 00 00 55";
  const std::string expected =
      "0 to-unit net-message EB 90 03 01 02 03 06 = net 010203\n"
      "7 to-unit command " +
      setAngleHex + " = set-angle 9000 -18000\n23 to-unit command EB 90 33 00 00 00 00 00 00 00 " +
      "00 00 00 00 00 AE = cmd 0x33\n55 to-unit net-message EB 90 10 " + setAngleHex +
      " AA = net EB9026B0B92823000000000000000055\n";
  sockaddr_in address = freeLoopbackPort();
  Child child = start(
      {"decode", "--commands", "--udp", "127.0.0.1:" + std::to_string(ntohs(address.sin_port))});
  close(child.in);
  ASSERT_TRUE(boundElsewhere(address, 10));
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(sender, 0);
  for (const std::string &datagram : datagrams) {
    ASSERT_EQ(sendto(sender, datagram.data(), datagram.size(), 0,
                     reinterpret_cast<sockaddr *>(&address), sizeof address),
              static_cast<ssize_t>(datagram.size()));
  }
  close(sender);
  const std::string out = subprocess::readLines(child, 4, 10000);
  subprocess::sendSignal(child, SIGINT);
  const Result rest = subprocess::finish(child);
  EXPECT_EQ(rest.status, 0) << rest.err;
  EXPECT_EQ(out + rest.out, expected);
  EXPECT_NE(rest.err.find("to the unit: 2 command frames, 2 network messages; damaged: 0; 75 "
                          "bytes read, 16 outside frames"),
            std::string::npos)
      << rest.err;
}

}  // namespace
