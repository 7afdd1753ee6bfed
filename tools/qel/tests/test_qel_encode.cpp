// SPDX-License-Identifier: MIT
// qel encode: the frame of each command, on standard output and on a device.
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

// Runs the qel program with encode and a command's words, and compares the frame it prints with
// bytes written out by hand. Tables of cases drive the two parameterized suites: one expects
// nothing on standard error, the other expects notes there about video indexes. Single tests then
// check the help text, the binary output of --raw, and a frame sent through a pseudo-terminal,
// where the bytes read at the master end must match the printed line.
struct EncodeCase {
  const char *name;
  std::vector<std::string> args;
  const char *line;
  friend void PrintTo(const EncodeCase &c, std::ostream *os) { *os << c.name; }
};

class Encode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Encode, PrintsTheFrame) {
  const EncodeCase &c = GetParam();
  // The subcommand goes first and the case's own words follow unchanged, so an empty argument, as
  // in NetEmpty, still reaches qel as an argument.
  std::vector<std::string> args = {"encode"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const Result result = runQel(args);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, std::string(c.line) + "\n");
  EXPECT_EQ(result.err, "");
}

// Command frames are 16 bytes, the last being the low byte of the sum of the 15 before it: for cmd
// 0x33, EB + 90 + 33 = 1AE, so AE. Numbers of 16 bits go low byte first in two's complement: -200
// is FF38, sent as 38 FF. The turn and set-angle frames carry the second argument ahead of the
// first, while track-point keeps the order typed. A net message instead holds a length, the
// payload and the sum of the payload alone: 01 + 02 + 03 = 06.
INSTANTIATE_TEST_SUITE_P(
    Commands, Encode,
    ::testing::Values(
        EncodeCase{"Cmd", {"cmd", "0x33"}, "EB 90 33 00 00 00 00 00 00 00 00 00 00 00 00 AE"},
        EncodeCase{"Const", {"const", "7"}, "EB 90 50 00 00 00 00 00 00 00 00 00 00 00 00 CB"},
        EncodeCase{"ZoomUp", {"zoom-up", "50"}, "EB 90 25 00 00 00 00 00 32 00 00 00 00 00 00 D2"},
        EncodeCase{
            "ZoomDown", {"zoom-down", "10"}, "EB 90 25 00 00 00 00 00 F6 00 00 00 00 00 00 96"},
        EncodeCase{"ZoomStop", {"zoom-stop"}, "EB 90 25 00 00 00 00 00 00 00 00 00 00 00 00 A0"},
        EncodeCase{"TurnStop", {"turn-stop"}, "EB 90 24 00 00 00 00 00 00 00 00 00 00 00 00 9F"},
        EncodeCase{
            "Turn", {"turn", "100", "-200"}, "EB 90 24 38 FF 64 00 00 00 00 00 00 00 00 00 3A"},
        EncodeCase{"SetAngle",
                   {"set-angle", "9000", "-18000"},
                   "EB 90 26 B0 B9 28 23 00 00 00 00 00 00 00 00 55"},
        EncodeCase{"SetAngleHex",
                   {"set-angle", "0x2328", "-0x4650"},
                   "EB 90 26 B0 B9 28 23 00 00 00 00 00 00 00 00 55"},
        EncodeCase{"TrackPoint",
                   {"track-point", "-960", "-540"},
                   "EB 90 0D 40 FC E4 FD 00 00 00 00 00 00 00 00 A5"},
        EncodeCase{"GyroDrift",
                   {"gyro-drift", "-2000"},
                   "EB 90 2C 30 F8 00 00 00 00 00 00 00 00 00 00 CF"},
        EncodeCase{"SwitchVideo",
                   {"switch-video", "2", "3"},
                   "EB 90 02 00 00 00 00 03 00 00 00 00 00 00 00 80"},
        EncodeCase{"Net", {"net", "010203"}, "EB 90 03 01 02 03 06"},
        EncodeCase{"NetEmpty", {"net", ""}, "EB 90 00 00"}),
    CaseName());

struct VideoNoteCase {
  const char *name;
  // Needs two entries, primary then secondary, because the test reads both by position without
  // checking the size.
  std::vector<std::string> indexes;
  const char *line;
  std::vector<std::string> notes;   // what standard error names
  std::vector<std::string> avoids;  // an index that names a channel is not noted
  friend void PrintTo(const VideoNoteCase &c, std::ostream *os) { *os << c.name; }
};

class VideoNote : public ::testing::TestWithParam<VideoNoteCase> {};

// An index above 4 names no channel: the frame goes out as the library
// builds it, and a note on standard error says which channel it asks for.
TEST_P(VideoNote, SaysWhichChannelTheFrameAsksFor) {
  const VideoNoteCase &c = GetParam();
  const Result result = runQel({"encode", "switch-video", c.indexes[0], c.indexes[1]});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, std::string(c.line) + "\n");
  // Each expected note is listed as two fragments, the index refused and the channel asked for, so
  // half the list is the number of lines: four fragments mean two lines, and none means standard
  // error must be empty. Keep the fragments in pairs when adding a case.
  EXPECT_EQ(lineCount(result.err), c.notes.size() / 2) << result.err;
  for (const std::string &note : c.notes) {
    EXPECT_NE(result.err.find(note), std::string::npos) << result.err;
  }
  for (const std::string &avoid : c.avoids) {
    EXPECT_EQ(result.err.find(avoid), std::string::npos) << result.err;
  }
}

// The primary index lands in byte 2 and the secondary in byte 7, counting from 0. The same index
// can ask for different channels in the two places: 56 gives 01 as primary but 00 as secondary.
// Nor do all primaries above 4 give the same byte: 5 gives 01, 31 gives 00.
INSTANTIATE_TEST_SUITE_P(
    Indexes, VideoNote,
    ::testing::Values(VideoNoteCase{"BothAbove",
                                    {"56", "56"},
                                    "EB 90 01 00 00 00 00 00 00 00 00 00 00 00 00 7C",
                                    {"PRIMARY 56 is not a channel", "asks for channel 1",
                                     "SECONDARY 56 is not a channel", "asks for channel 0"},
                                    {}},
                      VideoNoteCase{"PrimaryAbove",
                                    {"5", "3"},
                                    "EB 90 01 00 00 00 00 03 00 00 00 00 00 00 00 7F",
                                    {"PRIMARY 5 is not a channel", "asks for channel 1"},
                                    {"SECONDARY"}},
                      VideoNoteCase{"EmptyCode",
                                    {"31", "2"},
                                    "EB 90 00 00 00 00 00 02 00 00 00 00 00 00 00 7D",
                                    {"PRIMARY 31 is not a channel", "asks for channel 0"},
                                    {"SECONDARY"}},
                      VideoNoteCase{"Channels",
                                    {"4", "0"},
                                    "EB 90 04 00 00 00 00 00 00 00 00 00 00 00 00 7F",
                                    {},
                                    {"note"}}),
    CaseName());

TEST(Tool, SwitchVideoHelpSaysWhatOtherIndexesSend) {
  const Result result = runQel({"encode", "--help"});
  EXPECT_NE(result.out.find("0..4 are channels 0..4"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("primary as channel 1"), std::string::npos) << result.out;
}

TEST(Tool, RawWritesTheBytes) {
  const Result result = runQel({"encode", "--raw", "set-angle", "9000", "-18000"});
  EXPECT_EQ(result.status, 0);
  // Raw output holds zero bytes, so it is copied by its length, not as a C string. Comparing the
  // whole output also catches a newline added after the frame.
  const Bytes bytes(result.out.begin(), result.out.end());
  EXPECT_EQ(hex(bytes), "EB 90 26 B0 B9 28 23 00 00 00 00 00 00 00 00 55");
}

TEST_F(PseudoTerminal, EncodeWritesTheFrameToTheDevice) {
  const Result result =
      runQel({"encode", "--device", name, "--baud", "9600", "track-point", "959", "539"});
  // Stops here on failure, since no frame would be coming and the poll below would only wait out
  // its timeout.
  ASSERT_EQ(result.status, 0) << result.err;
  // The frame is still printed when it goes to a device. 959 is 03BF and 539 is 021B, hence BF 03
  // 1B 02.
  EXPECT_EQ(result.out, "EB 90 0D BF 03 1B 02 00 00 00 00 00 00 00 00 67\n");
  uint8_t frame[16];
  size_t got = 0;
  // A read may return only part of the frame, so pieces are gathered until 16 bytes are in. Each
  // wait is limited to 5 seconds, so a short frame fails the test instead of hanging it.
  while (got < sizeof frame) {
    pollfd p = {master, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 5000), 0) << "no frame on the device";
    const ssize_t n = read(master, frame + got, sizeof frame - got);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  EXPECT_EQ(hex(frame, sizeof frame), "EB 90 0D BF 03 1B 02 00 00 00 00 00 00 00 00 67");
}

}  // namespace
