// The qel command-line tool, run as a user runs it: encoded frames, error
// exits, decoding a generated capture, and a round trip through a
// pseudo-terminal.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "subprocess.h"
#include "telemetry_stream.h"
#include "test_support.h"

namespace {

// The tests build a command line, run the tool as a child process, and compare its exit status,
// standard output and standard error with exact expected text. Encoding and failure cases are
// tables fed to parameterized tests. Decoding cases take a generated capture and its manifest from
// one helper, then pass the bytes in through a file, standard input or a pseudo-terminal. The
// tool's path and the scratch directory are shared globals that main fills in before any test
// runs.
std::string qelPath;
std::string workDir;

using subprocess::Child;
using subprocess::Result;

// Used where the test must act while the tool is still running, such as feeding the device and
// then interrupting it. runQel is for runs that end by themselves.
Child start(const std::vector<std::string> &args) { return subprocess::start(qelPath, args); }
Result runQel(const std::vector<std::string> &args, const std::string &input = "") {
  return subprocess::run(qelPath, args, input);
}

// A capture and the manifest of its valid frames, in qel decode's format.
struct Capture {
  std::string bytes;
  std::string manifest;
};

// The same seed and frame count give the test both the bytes to feed in and the exact text to
// expect back. Noise and damage are mixed in, so a decoder that prints a damaged frame or loses
// its place after noise fails the comparison.
Capture generatedCapture(uint64_t seed, size_t frames) {
  telemetry::StreamOptions options;
  options.frames = frames;
  options.damageRate = 0.05;
  options.noiseRate = 0.1;
  options.noSyncInData = true;
  const telemetry::Stream stream = telemetry::telemetryStream(seed, options);
  Capture capture;
  // Copied by iterator range, so zero bytes inside frames stay in the string.
  capture.bytes.assign(stream.bytes.begin(), stream.bytes.end());
  for (const telemetry::Frame &frame : stream.frames) {
    // One line per frame: offset, kind name, then the bytes in hex. The live decode test counts
    // newlines to know how many frames to wait for, so a frame must stay on one line.
    capture.manifest += std::to_string(frame.offset) + " " + telemetry::kindName(frame.kind) + " " +
                        hex(frame.bytes) + "\n";
  }
  return capture;
}

// Here args leaves out the "encode" word, which the test puts in front. ErrorCase differs: its
// args are the whole command line. PrintTo makes GoogleTest show the case name instead of a dump
// of the object.
struct EncodeCase {
  const char *name;
  std::vector<std::string> args;
  const char *line;
  friend void PrintTo(const EncodeCase &c, std::ostream *os) { *os << c.name; }
};

class Encode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Encode, PrintsTheFrame) {
  const EncodeCase &c = GetParam();
  std::vector<std::string> args = {"encode"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const Result result = runQel(args);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, std::string(c.line) + "\n");
  EXPECT_EQ(result.err, "");
}

// The last byte of a 16-byte frame is the sum of all bytes before it, modulo 256: for Cmd, EB + 90
// + 33 = 1AE, giving AE. Numbers are 16-bit two's complement, low byte first, so -200 is FF38 and
// appears as 38 FF. Turn and set-angle put the second argument first in the frame, while
// track-point keeps the argument order. A net frame carries a length, the payload and a sum of the
// payload alone: 01 + 02 + 03 = 06, and an empty payload gives 00 00.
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

struct ErrorCase {
  const char *name;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> mentions;  // what the one line of standard error names
  friend void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }
};

class Errors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Errors, ExitWithOneLineAndNoOutput) {
  const ErrorCase &c = GetParam();
  const Result result = runQel(c.args);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out, "");
  // Must come before the newline check: with an empty string, size() - 1 wraps round to npos,
  // which is also what find returns, and the comparison would pass.
  ASSERT_FALSE(result.err.empty());
  // The first newline has to be the last character, which rules out both a second line and a
  // missing line end.
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  for (const std::string &mention : c.mentions) {
    EXPECT_NE(result.err.find(mention), std::string::npos) << result.err;
  }
}

// Status 2 marks a command line the tool rejects, and status 1 a file or device it cannot use.
// BadBaud and NotASerialDevice name the same device, so the pair also shows that a bad rate is
// reported ahead of the device. Limits are tested one step outside: track-point takes -960 but
// refuses 960. In PayloadTooLong, 512 hex digits make 256 bytes, one more than the 255 allowed.
INSTANTIATE_TEST_SUITE_P(
    Exits, Errors,
    ::testing::Values(
        ErrorCase{
            "PitchOutOfRange", {"encode", "set-angle", "9001", "0"}, 2, {"9001", "-9000..9000"}},
        ErrorCase{"YawOutOfRange",
                  {"encode", "set-angle", "0", "-18001"},
                  2,
                  {"-18001", "-18000..18000"}},
        ErrorCase{
            "TrackXAsymmetric", {"encode", "track-point", "960", "0"}, 2, {"960", "-960..959"}},
        ErrorCase{"TurnRate", {"encode", "turn", "0", "1001"}, 2, {"1001", "-1000..1000"}},
        ErrorCase{"Drift", {"encode", "gyro-drift", "2001"}, 2, {"2001", "-2000..2000"}},
        ErrorCase{"CodeAboveByte", {"encode", "cmd", "256"}, 2, {"256", "0..255"}},
        ErrorCase{"IndexOutsideTable", {"encode", "const", "57"}, 2, {"57", "0..56"}},
        ErrorCase{"VideoIndex", {"encode", "switch-video", "-1", "0"}, 2, {"-1", "0..56"}},
        ErrorCase{"HugeNumber", {"encode", "zoom-up", "99999999999999999999999"}, 2, {"0..255"}},
        ErrorCase{"NotANumber", {"encode", "zoom-up", "fast"}, 2, {"fast", "0..255"}},
        ErrorCase{"TrailingGarbage", {"encode", "cmd", "12x"}, 2, {"12x"}},
        ErrorCase{"MissingArgument", {"encode", "set-angle", "1"}, 2, {"PITCH YAW"}},
        ErrorCase{"ExtraArgument", {"encode", "zoom-stop", "1"}, 2, {"zoom-stop"}},
        ErrorCase{"OddHex", {"encode", "net", "123"}, 2, {"123"}},
        ErrorCase{"PayloadTooLong", {"encode", "net", std::string(512, 'A')}, 2, {"0..255"}},
        ErrorCase{"UnknownCommand", {"encode", "fly", "1"}, 2, {"fly"}},
        ErrorCase{"NoCommand", {"encode"}, 2, {"COMMAND"}},
        ErrorCase{"BadBaud",
                  {"encode", "--device", "/dev/null", "--baud", "1234", "zoom-stop"},
                  2,
                  {"1234", "115200"}},
        ErrorCase{"UnreadableCapture",
                  {"decode", "/nonexistent/capture.bin"},
                  1,
                  {"/nonexistent/capture.bin", "No such file"}},
        ErrorCase{
            "NotASerialDevice", {"encode", "--device", "/dev/null", "zoom-stop"}, 1, {"/dev/null"}},
        ErrorCase{
            "MissingDevice", {"decode", "--device", "/nonexistent/tty"}, 1, {"/nonexistent/tty"}}),
    CaseName());

TEST(Tool, HelpListsEveryCommand) {
  const Result top = runQel({"--help"});
  const Result encode = runQel({"encode", "--help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_EQ(encode.status, 0);
  for (const char *name : {"cmd", "const", "zoom-up", "zoom-down", "zoom-stop", "turn-stop", "turn",
                           "set-angle", "track-point", "gyro-drift", "switch-video", "net"}) {
    EXPECT_NE(top.out.find(name), std::string::npos) << name;
    EXPECT_NE(encode.out.find(name), std::string::npos) << name;
  }
  EXPECT_NE(top.out.find("decode"), std::string::npos);
  EXPECT_NE(encode.out.find("--raw"), std::string::npos);
}

TEST(Tool, RawWritesTheBytes) {
  const Result result = runQel({"encode", "--raw", "set-angle", "9000", "-18000"});
  EXPECT_EQ(result.status, 0);
  // The whole output is converted, so a trailing newline would show up as an extra 0A and fail the
  // comparison.
  const Bytes bytes(result.out.begin(), result.out.end());
  EXPECT_EQ(hex(bytes), "EB 90 26 B0 B9 28 23 00 00 00 00 00 00 00 00 55");
}

// Every frame the generator put in the capture, in order, with its offset,
// although many arrive back to back.
TEST(Tool, DecodesAGeneratedCapture) {
  const Capture capture = generatedCapture(77, 2000);
  const std::string path = workDir + "/capture.bin";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before qel opens it.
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
  // Sixteen bytes a line, as od -An -tx1 prints them.
  std::string text;
  // Room for a space, two hex digits and the terminating zero.
  char piece[4];
  for (size_t i = 0; i < capture.bytes.size(); ++i) {
    // Where char is signed, a byte such as EB would be widened to a negative int and print as
    // ffffffeb, cut to " ff" by the buffer. The cast keeps it at " eb".
    snprintf(piece, sizeof piece, " %02x", static_cast<uint8_t>(capture.bytes[i]));
    text += piece;
    // Breaks the line after indexes 15, 31 and so on. The newline added at the call ends a last
    // line that is shorter than sixteen bytes.
    if (i % 16 == 15) {
      text += "\n";
    }
  }
  const Result result = runQel({"decode", "--hex", "-"}, text + "\n");
  EXPECT_EQ(result.status, 0) << result.err;
  // The manifest's offsets count bytes of the capture, so the tool must number decoded bytes and
  // not characters of the text.
  EXPECT_EQ(result.out, capture.manifest);
}

// No file is named here, so this also covers --hex reading standard input by default. The first
// two pairs are valid hex, so the failure has to come from "zz" further along.
TEST(Tool, RefusesTextThatIsNotHex) {
  const Result result = runQel({"decode", "--hex"}, "ee 16 zz\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("not hex"), std::string::npos) << result.err;
}

// qel reads a pseudo-terminal as it reads a serial port: the test plays the
// unit on the master side.
class PseudoTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    // openpty stores the slave's path in name, which the tests then hand to qel as its --device
    // argument.
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // Raw from the start, so nothing written before qel configures the line
    // is translated or echoed.
    termios tty{};
    ASSERT_EQ(tcgetattr(slave, &tty), 0);
    cfmakeraw(&tty);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &tty), 0);
  }

  void TearDown() override {
    close(master);
    close(slave);
  }

  // GoogleTest calls TearDown even when SetUp fails, and with -1 the two close calls then just
  // return an error.
  int master = -1;
  // Held open for the whole test, so the line does not hang up when qel closes its own descriptor.
  // On Linux, reads on the master can fail once no slave is open.
  int slave = -1;
  char name[256] = {};
};

TEST_F(PseudoTerminal, EncodeWritesTheFrameToTheDevice) {
  const Result result =
      runQel({"encode", "--device", name, "--baud", "9600", "track-point", "959", "539"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "EB 90 0D BF 03 1B 02 00 00 00 00 00 00 00 00 67\n");
  uint8_t frame[16];
  size_t got = 0;
  // A read may return only part of the frame, say 10 bytes and then 6, so the loop goes on until
  // all 16 are in. The poll limit turns a missing byte into a failure instead of an endless wait.
  while (got < sizeof frame) {
    pollfd p = {master, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 5000), 0) << "no frame on the device";
    const ssize_t n = read(master, frame + got, sizeof frame - got);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  EXPECT_EQ(hex(frame, sizeof frame), "EB 90 0D BF 03 1B 02 00 00 00 00 00 00 00 00 67");
}

TEST_F(PseudoTerminal, DecodePrintsFramesLiveUntilInterrupted) {
  const Capture capture = generatedCapture(79, 150);
  Child child = start({"decode", "--device", name, "--baud", "115200"});
  close(child.in);
  // The manifest has one line per valid frame, so this is the number of lines qel must print
  // before it is interrupted.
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
  // The device has no end of file while the fixture holds it open, so a signal is what ends the
  // decode. It is sent only after the expected lines have arrived, since an earlier one could cut
  // off frames still in transit.
  kill(child.pid, SIGINT);
  const Result rest = subprocess::finish(child);
  // An interrupt counts as a normal end: qel has to exit with status 0 and still print its closing
  // summary.
  EXPECT_EQ(rest.status, 0) << rest.err;
  // Joins what was read before the signal with what came after, so an extra frame printed late
  // fails the test too.
  EXPECT_EQ(out + rest.out, capture.manifest);
  EXPECT_NE(rest.err.find("bytes read"), std::string::npos) << rest.err;
}

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no arguments; running them needs both.
  if (argc == 3) {
    // InitGoogleTest has already removed its own flags from argv, so the two arguments left are
    // the tool's path and the scratch directory, in that order.
    qelPath = argv[1];
    workDir = argv[2];
  }
  // qel may exit before it has read all its input, as on a usage error. Writing to the closed pipe
  // then returns an error instead of killing the whole test program.
  signal(SIGPIPE, SIG_IGN);
  return RUN_ALL_TESTS();
}
