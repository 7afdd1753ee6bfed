// SPDX-License-Identifier: MIT
// The qel command-line tool, run as a user runs it: encoded frames, error
// exits, decoding a generated capture, live decoding, recording and
// replaying through pseudo-terminals and a loopback UDP socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "subprocess.h"
#include "telemetry_stream.h"
#include "test_support.h"

namespace {

// main fills both strings from the command line before any test runs, and the tests only read
// them. The cases share the one work directory and may run at once, so each file a test writes
// there needs a name of its own; the parameterized tests build theirs from the case name.
std::string qelPath;
std::string workDir;

using subprocess::Child;
using subprocess::Result;

Child start(const std::vector<std::string> &args) { return subprocess::start(qelPath, args); }
// Runs qel to its end and returns its status, output and errors. A case that gives no input leaves
// standard input empty, which is itself tested: replay with - as its FILE must then say that
// standard input is empty.
Result runQel(const std::vector<std::string> &args, const std::string &input = "") {
  return subprocess::run(qelPath, args, input);
}

// A capture and the manifest of its valid frames, in qel decode's format.
struct Capture {
  std::string bytes;
  // One line a frame, of the form "offset kind bytes", such as "0 reply EE 19 44 00 4B". Tests
  // compare it with qel's whole output by plain equality, so an extra, missing or reordered frame
  // fails them as surely as a wrong byte.
  std::string manifest;
};

// `leadingZeros` zero bytes come first: runs of equal lines, which od folds.
Capture generatedCapture(uint64_t seed, size_t frames, size_t leadingZeros = 0) {
  // Only the seed, the number of frames and the leading zeros vary between callers; the rates of
  // damage and noise are the same for all of them. A damaged frame or noise has no manifest line,
  // so the captures also check that decode passes over such bytes without a word on standard
  // output.
  telemetry::StreamOptions options;
  options.frames = frames;
  options.damageRate = 0.05;
  options.noiseRate = 0.1;
  options.noSyncInData = true;
  const telemetry::Stream stream = telemetry::telemetryStream(seed, options);
  Capture capture;
  capture.bytes.assign(leadingZeros, '\0');
  capture.bytes.append(stream.bytes.begin(), stream.bytes.end());
  for (const telemetry::Frame &frame : stream.frames) {
    // Offsets count from the start of the file, so the zeros put in front move every frame along:
    // with 96 of them, a frame the generator placed at 10 is listed at 106.
    capture.manifest += std::to_string(frame.offset + leadingZeros) + " " +
                        telemetry::kindName(frame.kind) + " " + hex(frame.bytes) + "\n";
  }
  return capture;
}

// The stream is a temporary that closes at the end of its statement, so the bytes are in the file
// before the path is returned and qel can be started on it at once. Binary mode and std::string's
// own length keep zero bytes; an older file of the name is replaced.
std::string writeFile(const std::string &name, const std::string &bytes) {
  const std::string path = workDir + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// A file that does not exist yet reads as an empty string. The record tests rely on that: they
// call this in a loop while qel may still be about to create the file, and simply see a size of 0.
std::string readFile(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Counts newlines, so a last line without one is not counted. The live tests use it to know how
// many manifest lines to wait for.
size_t lineCount(const std::string &text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Sixteen bytes a line, as od -An -tx1 prints them.
std::string odText(const std::string &bytes) {
  // Each piece is a space, two digits and the closing zero, four characters in all. The cast to
  // uint8_t matters where char is signed: without it EE would be widened to ffffffee and the piece
  // cut short.
  std::string text;
  char piece[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    snprintf(piece, sizeof piece, " %02x", static_cast<uint8_t>(bytes[i]));
    text += piece;
    if (i % 16 == 15) {
      text += "\n";
    }
  }
  // The closing newline is added even after a full line, so 32 bytes give two lines and then an
  // empty one. Whoever computes a line number behind this text must count the newlines in it, not
  // divide the bytes by 16.
  return text + "\n";
}

// Runs a shell command line, for pipelines and redirections as a user
// types them; "$0" is the qel under test.
Result runShell(const std::string &line) {
  // With sh -c, the first argument after the command line becomes $0. Passing the path this way,
  // and quoting it as "$0" in the line, spares the callers from putting it into the shell text
  // themselves. The status returned is the shell's, which for a pipeline is that of its last
  // command.
  return subprocess::run("/bin/sh", {"-c", line, qelPath});
}

// Reads the child's standard error until it holds a line.
std::string readErrorLine(Child &child, int timeoutMs) {
  // Reads one byte at a time so that nothing after the newline is taken; what follows is left in
  // the pipe for subprocess::finish. The timeout counts anew for each byte. On a timeout or an
  // early end the part read so far comes back, and the caller's search for "recording" then fails.
  std::string err;
  char c;
  while (err.empty() || err.back() != '\n') {
    pollfd p = {child.err, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0 || read(child.err, &c, 1) != 1) {
      break;
    }
    err += c;
  }
  return err;
}

// The steady clock keeps the measured times right when the system's time of day is changed during
// a test.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct EncodeCase {
  const char *name;
  std::vector<std::string> args;
  // The expected output without its newline, which the test adds.
  const char *line;
  friend void PrintTo(const EncodeCase &c, std::ostream *os) { *os << c.name; }
};

class Encode : public ::testing::TestWithParam<EncodeCase> {};

// Standard error must be empty too, so an encode that prints a note or a warning for ordinary
// arguments fails here although its frame is right.
TEST_P(Encode, PrintsTheFrame) {
  const EncodeCase &c = GetParam();
  std::vector<std::string> args = {"encode"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const Result result = runQel(args);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, std::string(c.line) + "\n");
  EXPECT_EQ(result.err, "");
}

// The last byte is the low byte of the sum of those before it: for cmd 0x33, EB + 90 + 33 = 1AE,
// so AE. Numbers go low byte first, and turn and set-angle send their second argument first: -200
// is FF38, sent as 38 FF, and then 100 as 64 00. track-point keeps the order typed. A net frame is
// different: its last byte sums the payload alone, 01 + 02 + 03 = 06.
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
  std::vector<std::string> indexes;
  const char *line;
  // Two entries for each line expected: the index that is refused as a channel, then the channel
  // the frame asks for instead. The test derives the number of lines from this pairing.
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
  // Half the entries give the number of lines: four for BothAbove mean two lines, one for each
  // index, and none for Channels mean that standard error stays empty. An entry added without its
  // partner would throw this count off.
  EXPECT_EQ(lineCount(result.err), c.notes.size() / 2) << result.err;
  for (const std::string &note : c.notes) {
    EXPECT_NE(result.err.find(note), std::string::npos) << result.err;
  }
  for (const std::string &avoid : c.avoids) {
    EXPECT_EQ(result.err.find(avoid), std::string::npos) << result.err;
  }
}

// The primary index ends up in the third byte and the secondary in the eighth, and the same index
// need not give the same channel in both: 56 and 56 give 01 and 00. The sum follows the bytes sent
// and not the indexes typed, so BothAbove ends in 7C, from EB + 90 + 01 = 17C.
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

// The help must tell the same story as the notes tested above: which indexes are channels, and
// that others still send something.
TEST(Tool, SwitchVideoHelpSaysWhatOtherIndexesSend) {
  const Result result = runQel({"encode", "--help"});
  EXPECT_NE(result.out.find("0..4 are channels 0..4"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("primary as channel 1"), std::string::npos) << result.out;
}

struct ErrorCase {
  const char *name;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> mentions;     // what the one line of standard error names
  // Defaulted so that a case without misleading words to rule out can leave it away.
  std::vector<std::string> avoids = {};  // what would mislead
  friend void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }
};

class Errors : public ::testing::TestWithParam<ErrorCase> {};

// Shared by the four suites instantiated below; a new refusal needs only another case. Nothing may
// reach standard output, so that a script that pipes a frame onward never gets half a result from
// a failed call.
TEST_P(Errors, ExitWithOneLineAndNoOutput) {
  const ErrorCase &c = GetParam();
  const Result result = runQel(c.args);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out, "");
  // Has to stop the test when it fails. On an empty string the next check would compare npos with
  // a size of 0 minus 1, which is the same number, and so would pass.
  ASSERT_FALSE(result.err.empty());
  // The first newline being also the last character proves two things at once: the message is a
  // single line, and that line is finished.
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  for (const std::string &mention : c.mentions) {
    EXPECT_NE(result.err.find(mention), std::string::npos) << result.err;
  }
  for (const std::string &avoid : c.avoids) {
    EXPECT_EQ(result.err.find(avoid), std::string::npos) << result.err;
  }
}

// Status 2 is for a command line that is wrong in itself, and 1 for one that is well formed but
// fails when the file or device is opened. The numeric cases sit one step outside their range:
// 9001 for pitch, 960 for an X that ends at 959, index 57 of 0..56. The 512 hex digits of
// PayloadTooLong are 256 bytes, one more than the 255 allowed.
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

// Options that conflict or would do nothing, and messages that used to point
// the wrong way.
INSTANTIATE_TEST_SUITE_P(
    Refusals, Errors,
    ::testing::Values(
        ErrorCase{"DecodeDeviceAndFile",
                  {"decode", "--device", "/dev/null", "capture.bin"},
                  2,
                  {"--device", "FILE"}},
        ErrorCase{"DecodeBaudWithoutDevice",
                  {"decode", "--baud", "9600", "capture.bin"},
                  2,
                  {"--baud", "--device"}},
        ErrorCase{
            "DecodeHexFromDevice", {"decode", "--hex", "--device", "/dev/null"}, 2, {"--hex"}},
        ErrorCase{"DecodeEmptyDevice", {"decode", "--device", ""}, 2, {"--device"}},
        ErrorCase{"EncodeBaudWithoutDevice",
                  {"encode", "--baud", "9600", "zoom-stop"},
                  2,
                  {"--baud", "--device"}},
        ErrorCase{"EncodeHex", {"encode", "--hex", "zoom-stop"}, 2, {"--hex"}},
        ErrorCase{"EncodeEmptyDevice", {"encode", "--device", "", "zoom-stop"}, 2, {"--device"}},
        ErrorCase{"UnknownSubcommand",
                  {"fly"},
                  2,
                  {"'fly'", "encode", "decode", "record", "replay"},
                  {"is required"}},
        ErrorCase{"NoSubcommand", {}, 2, {"encode", "decode", "record", "replay"}},
        ErrorCase{"NetNotHex", {"encode", "net", "zz"}, 2, {"'z'", "hex digit"}, {"even"}},
        ErrorCase{"NetOddDigits", {"encode", "net", "12345"}, 2, {"odd", "5"}},
        ErrorCase{"BaudNotANumber",
                  {"encode", "--device", "/dev/null", "--baud", "abc", "zoom-stop"},
                  2,
                  {"abc", "9600", "19200", "921600"},
                  {"1..921600"}},
        ErrorCase{"OptionAfterCommand",
                  {"encode", "set-angle", "--raw", "1", "2"},
                  2,
                  {"--raw", "qel encode --raw set-angle PITCH YAW"},
                  {"argument"}},
        ErrorCase{"UnknownOptionAfterCommand", {"encode", "zoom-stop", "--fast"}, 2, {"--fast"}},
        ErrorCase{"OneArgumentTooFew",
                  {"encode", "gyro-drift"},
                  2,
                  {"takes 1 argument, DRIFT", "got 0"},
                  {"(s)"}},
        ErrorCase{"RecordWithoutSource", {"record", "out.bin"}, 2, {"--device", "--udp"}},
        ErrorCase{"RecordTwoSources",
                  {"record", "--device", "/dev/null", "--udp", "5000", "out.bin"},
                  2,
                  {"--device", "--udp"}},
        ErrorCase{"RecordBaudWithUdp",
                  {"record", "--udp", "5000", "--baud", "9600", "out.bin"},
                  2,
                  {"--baud"}},
        ErrorCase{"RecordNoBytes",
                  {"record", "--udp", "5000", "--bytes", "0", "out.bin"},
                  2,
                  {"--bytes", "0"}},
        ErrorCase{"RecordBadSeconds",
                  {"record", "--udp", "5000", "--seconds", "soon", "out.bin"},
                  2,
                  {"--seconds", "soon"}},
        ErrorCase{
            "RecordBadPort", {"record", "--udp", "70000", "out.bin"}, 2, {"70000", "1..65535"}},
        ErrorCase{"RecordBadAddress",
                  {"record", "--udp", "no-such-host.invalid:5000", "out.bin"},
                  2,
                  {"no-such-host.invalid"}},
        ErrorCase{
            "ReplayBadPort", {"replay", "--udp", "[::1]:0", "capture.bin"}, 2, {"0", "1..65535"}},
        ErrorCase{"EncodeBadPort", {"encode", "--udp", "65536", "zoom-stop"}, 2, {"1..65535"}},
        ErrorCase{"MonitorBadPort", {"monitor", "--udp", "localhost:99999"}, 2, {"1..65535"}},
        ErrorCase{"RecordEmptyUdp", {"record", "--udp", "", "out.bin"}, 2, {"--udp", "port"}},
        ErrorCase{"EncodeEmptyUdp", {"encode", "--udp", "", "zoom-stop"}, 2, {"--udp", "port"}},
        ErrorCase{"UdpNoPort", {"record", "--udp", "localhost:", "out.bin"}, 2, {"no port"}},
        ErrorCase{"UdpBareIpv6", {"monitor", "--udp", "::1:5000"}, 2, {"brackets"}},
        ErrorCase{"GatherWithUdp",
                  {"record", "--udp", "5000", "--gather", "5", "out.pcapng"},
                  2,
                  {"--gather", "--device", "datagram"}},
        ErrorCase{"GatherRawFile",
                  {"record", "--device", "/dev/null", "--gather", "5", "out.bin"},
                  2,
                  {"--gather", "FILE.pcapng"}},
        ErrorCase{"GatherTooLong",
                  {"record", "--device", "/dev/null", "--gather", "1001", "out.pcapng"},
                  2,
                  {"--gather", "0..1000"}},
        ErrorCase{"ToUnitRawFile",
                  {"record", "--device", "/dev/null", "--to-unit", "/dev/null", "out.bin"},
                  2,
                  {"--to-unit", "pcapng"}},
        ErrorCase{"ToUnitWithoutDevice",
                  {"record", "--udp", "5000", "--to-unit", "/dev/null", "out.pcapng"},
                  2,
                  {"--to-unit", "--device"}},
        ErrorCase{"ReplayChunkWithoutUdp",
                  {"replay", "--pty", "--chunk", "10", "capture.bin"},
                  2,
                  {"--chunk", "--udp"}},
        ErrorCase{"ReplayChunkTooLarge",
                  {"replay", "--udp", "5000", "--chunk", "65508", "capture.bin"},
                  2,
                  {"--chunk", "1..65507"}},
        ErrorCase{
            "DecodeTimeOfRawBytes", {"decode", "--time", "/dev/null"}, 2, {"--time", "pcapng"}},
        ErrorCase{"MonitorTwoSources",
                  {"monitor", "--udp", "5000", "capture.bin"},
                  2,
                  {"--device", "--udp", "FILE"}},
        ErrorCase{"MonitorBadLost", {"monitor", "--lost", "0", "capture.bin"}, 2, {"--lost", "0"}},
        ErrorCase{"ReplayWithoutTarget", {"replay", "capture.bin"}, 2, {"--device", "--pty"}},
        ErrorCase{"ReplayTwoTargets",
                  {"replay", "--pty", "--device", "/dev/null", "capture.bin"},
                  2,
                  {"--device", "--pty"}},
        ErrorCase{"ReplayLoopAndRepeat",
                  {"replay", "--pty", "--loop", "--repeat", "2", "capture.bin"},
                  2,
                  {"--loop", "--repeat"}},
        ErrorCase{"ReplayZeroRate",
                  {"replay", "--pty", "--rate", "0", "capture.bin"},
                  2,
                  {"--rate", "0"}},
        ErrorCase{"ReplayMissingCapture",
                  {"replay", "--pty", "/nonexistent/capture.bin"},
                  1,
                  {"/nonexistent/capture.bin"}},
        ErrorCase{
            "ReplayEmptyCapture", {"replay", "--pty", "/dev/null"}, 1, {"/dev/null", "empty"}}),
    CaseName());

// Every FILE is a path or -: an empty name is refused as --device '' is, -
// is standard input where a capture is read whole, and refused by name where
// standard input or output is taken for something else.
INSTANTIATE_TEST_SUITE_P(
    FileNames, Errors,
    ::testing::Values(
        ErrorCase{"DecodeEmpty", {"decode", ""}, 2, {"FILE", "empty string"}},
        ErrorCase{"RecordEmpty", {"record", "--udp", "47010", ""}, 2, {"FILE", "empty string"}},
        ErrorCase{"ReplayEmpty", {"replay", "--pty", ""}, 2, {"FILE", "empty string"}},
        ErrorCase{"MonitorEmpty", {"monitor", ""}, 2, {"FILE", "empty string"}},
        ErrorCase{"ReplayEmptyStandardInput",
                  {"replay", "--pty", "-"},
                  1,
                  {"standard input", "empty"},
                  {"cannot open"}},
        ErrorCase{"RecordToStandardOutput",
                  {"record", "--udp", "47010", "-"},
                  2,
                  {"standard output (-)", "./-"},
                  {"cannot open"}},
        ErrorCase{"MonitorStandardInput",
                  {"monitor", "-"},
                  2,
                  {"standard input (-)", "./-"},
                  {"cannot open"}}),
    CaseName());

// An option of another subcommand, or of none, is named alone, with the
// subcommand that takes it.
INSTANTIATE_TEST_SUITE_P(
    MisplacedOptions, Errors,
    ::testing::Values(ErrorCase{"DecodeLost",
                                {"decode", "--lost", "3", "cap.bin"},
                                2,
                                {"decode takes no option --lost", "(monitor takes it)"},
                                {"cap.bin", "3"}},
                      ErrorCase{"ReplayDecode",
                                {"replay", "--pty", "--decode", "cap.bin"},
                                2,
                                {"replay takes no option --decode", "(record takes it)"},
                                {"cap.bin"}},
                      ErrorCase{"WithValue",
                                {"record", "--chunk=10", "--udp", "5000", "out.bin"},
                                2,
                                {"record takes no option --chunk", "(replay takes it)"},
                                {"out.bin", "=10"}},
                      ErrorCase{"NoneTakesIt",
                                {"decode", "--fast", "cap.bin"},
                                2,
                                {"decode takes no option --fast"},
                                {"takes it", "cap.bin"}}),
    CaseName());

// The expected version comes from a macro that the build defines for this test, so a new release
// changes no line here as long as the build gives qel and the test the same one.
TEST(Tool, VersionNamesTheProject) {
  const Result result = runQel({"--version"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, std::string("qel ") + NORVAK_QEL_TEST_VERSION + "\n");
}

struct WriteFailureCase {
  const char *name;
  // The test appends the redirection to this text, so the command whose output is to fail must
  // come last. In a pipeline the redirection then belongs to qel and not to the printf that feeds
  // it.
  std::string line;  // a shell command line; "$0" is qel
  friend void PrintTo(const WriteFailureCase &c, std::ostream *os) { *os << c.name; }
};

class WriteFailure : public ::testing::TestWithParam<WriteFailureCase> {};

// A full disk takes every byte of standard output away: qel must say so and
// fail, whatever it was writing.
TEST_P(WriteFailure, ExitsOneAndSays) {
  const WriteFailureCase &c = GetParam();
  // Linux answers each write to /dev/full with the error of a full disk, so the failure can be had
  // without filling one. Standard error is not redirected and still carries the message to the
  // test.
  const Result result = runShell(c.line + " > /dev/full");
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("standard output"), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    FullDisk, WriteFailure,
    ::testing::Values(WriteFailureCase{"EncodeHex", "\"$0\" encode zoom-stop"},
                      WriteFailureCase{"EncodeRaw", "\"$0\" encode --raw zoom-stop"},
                      WriteFailureCase{"DecodeFrames",
                                       "printf 'ee 19 44 00 4b' | \"$0\" decode --hex -"},
                      WriteFailureCase{"Help", "\"$0\" --help"},
                      WriteFailureCase{"Version", "\"$0\" --version"}),
    CaseName());

// Someone who runs only qel --help must find each encode command there as well, so both help texts
// are searched for the same names. A command added to encode belongs in this list too.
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

struct HelpScreenCase {
  const char *name;
  std::vector<std::string> args;
  std::string usage;  // the line of the usage it must show
  friend void PrintTo(const HelpScreenCase &c, std::ostream *os) { *os << c.name; }
};

class HelpScreen : public ::testing::TestWithParam<HelpScreenCase> {};

// Each help names what every value is (DEV, N, FILE), not CLI11's TEXT; the
// whole usage footer is qel --help's alone, each subcommand showing its own.
TEST_P(HelpScreen, NamesValuesAndShowsItsUsage) {
  // Works by presence and absence alike: the expected usage must be there, while the word TEXT
  // must not be in any of the helps.
  const HelpScreenCase &c = GetParam();
  const Result result = runQel(c.args);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.find("TEXT"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(c.usage), std::string::npos) << result.out;
  // Only the case of a bare --help has a single argument. The two checks after this compare
  // booleans, so they demand the footer's text in the top help and equally demand that it is
  // missing from a subcommand's.
  const bool top = c.args.size() == 1;
  EXPECT_EQ(result.out.find("Exit status") != std::string::npos, top) << result.out;
  // Replay's usage line serves as the sample of a subcommand's own text: it may show in the top
  // help and in replay's, and would betray the whole footer if it showed in the help of encode,
  // decode or record.
  EXPECT_EQ(result.out.find("qel replay (--device") != std::string::npos,
            top || c.args[0] == "replay")
      << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Screens, HelpScreen,
    ::testing::Values(HelpScreenCase{"Top", {"--help"}, "qel decode [--time] [FILE|-]"},
                      HelpScreenCase{"Encode", {"encode", "--help"}, "--device DEV"},
                      HelpScreenCase{
                          "Decode", {"decode", "--help"}, "qel decode [--time] [FILE|-]"},
                      HelpScreenCase{"Record", {"record", "--help"}, "--udp [ADDRESS:]PORT"},
                      HelpScreenCase{"Replay", {"replay", "--help"}, "--rate BYTES"}),
    CaseName());

struct PositionalCase {
  const char *name;
  std::vector<std::string> args;  // FILE_PATH stands for a capture named -dash_NAME.bin
  std::string out;
  friend void PrintTo(const PositionalCase &c, std::ostream *os) { *os << c.name; }
};

class AfterDashes : public ::testing::TestWithParam<PositionalCase> {};

// -- ends the options, so that a FILE may start with a dash.
TEST_P(AfterDashes, ArePositional) {
  const PositionalCase &c = GetParam();
  // One file a case: the cases may run at once.
  const std::string file = std::string("-dash_") + c.name + ".bin";
  // The length is given because the fourth byte is zero: built from the bare literal, the string
  // would end after three bytes. The five bytes are a whole reply frame without data, closed by
  // the low byte of EE + 19 + 44 + 00 = 14B.
  writeFile(file, std::string("\xEE\x19\x44\x00\x4B", 5));
  std::vector<std::string> args;
  for (const std::string &arg : c.args) {
    args.push_back(arg == "FILE_PATH" ? file : arg);
  }
  // The name has to reach qel with its dash in front, which a path through the work directory
  // would hide, so the shell changes into that directory first. It gets qel as $0 and the
  // directory as $1; shift then leaves just qel's arguments in "$@". As qel is started after the
  // cd, its path must not be relative to the directory the tests started in.
  const Result result = subprocess::run("/bin/sh", [&] {
    std::vector<std::string> line = {"-c", "cd \"$1\" && shift && exec \"$0\" \"$@\"", qelPath,
                                     workDir};
    line.insert(line.end(), args.begin(), args.end());
    return line;
  }());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, c.out);
}

// The encode case puts a negative number where an option could stand: -100 must be taken as the
// pitch. It is FF9C, sent as 9C FF after the yaw of 5, which goes first as 05 00.
INSTANTIATE_TEST_SUITE_P(
    Commands, AfterDashes,
    ::testing::Values(
        PositionalCase{"Decode", {"decode", "--", "FILE_PATH"}, "0 reply EE 19 44 00 4B\n"},
        PositionalCase{"Encode",
                       {"encode", "--", "set-angle", "-100", "5"},
                       "EB 90 26 05 00 9C FF 00 00 00 00 00 00 00 00 41\n"}),
    CaseName());

struct PluralCase {
  const char *name;
  std::string capture;
  // The space at the front of the expected text pins the number down: " 1 byte read" is not found
  // in, say, "11 byte read".
  std::string says;
  friend void PrintTo(const PluralCase &c, std::ostream *os) { *os << c.name; }
};

class Plurals : public ::testing::TestWithParam<PluralCase> {};

// A capture without a single frame is still a decode that went well, so the status is 0. The
// captures here have one and two bytes, so "1 bytes" can only come from a wrong plural.
TEST_P(Plurals, CountBytesRight) {
  const PluralCase &c = GetParam();
  const Result result = runQel({"decode", writeFile(std::string("plural_") + c.name, c.capture)});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("1 bytes"), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Counts, Plurals,
                         ::testing::Values(PluralCase{"One", "x", " 1 byte read"},
                                           PluralCase{"Two", "xy", " 2 bytes read"}),
                         CaseName());

// The whole of standard output is turned into hex, so a newline after the 16 bytes would show as a
// further 0A and fail the comparison.
TEST(Tool, RawWritesTheBytes) {
  const Result result = runQel({"encode", "--raw", "set-angle", "9000", "-18000"});
  EXPECT_EQ(result.status, 0);
  const Bytes bytes(result.out.begin(), result.out.end());
  EXPECT_EQ(hex(bytes), "EB 90 26 B0 B9 28 23 00 00 00 00 00 00 00 00 55");
}

// Every frame the generator put in the capture, in order, with its offset,
// although many arrive back to back.
TEST(Tool, DecodesAGeneratedCapture) {
  // Two thousand frames make the output long enough that mistakes at the edges of qel's reads have
  // many chances to show. The count in the summary is compared with the file's size, so bytes
  // skipped at the end are noticed as well.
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

// The same comparison as for a binary file, but through a pipe and as text: the offsets printed
// must count the bytes the text stands for and not its characters.
TEST(Tool, DecodesHexTextFromStandardInput) {
  const Capture capture = generatedCapture(78, 300);
  const Result result = runQel({"decode", "--hex", "-"}, odText(capture.bytes));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, capture.manifest);
}

// A frame of 32 bytes: EE, kind, 29 bytes of `fill`, then the sum of the
// bytes before it; `damage` flips a bit of the sum.
std::string recordFrame(uint8_t kind, uint8_t fill, bool damage = false) {
  // For kind 16 and a fill of 0 the sum is EE + 16 = 104, so the frame ends in 04, or in 05 when
  // damaged. Flipping one bit always gives a different byte, so a damaged frame cannot be valid by
  // chance. The length comes to 2 + 29 + 1 = 32.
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
  // Compared as a whole, so the summary must be the only thing on standard error. A capture added
  // here therefore must not end inside a frame, which would put another message in front of it.
  EXPECT_EQ(result.err, std::string(c.summary) + "\n");
}

// EveryCount adds up to 2 + 32 + 32 + 5 + 5 = 76 bytes. Outside frames are the 2 of noise, the 32
// of the damaged target frame and the 5 of the reply dropped for its length, 39 in all. In Damaged
// only the target frame of 32 bytes is valid, which leaves 101 - 32 = 69; its reply ends in 4C
// where the sum asks for 4B.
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
  // Only the description of the frame; the test puts the source's name in front and expects a
  // newline right after it.
  std::string says;               // empty: nothing is unfinished
  friend void PrintTo(const UnfinishedCase &c, std::ostream *os) { *os << c.name; }
};

class UnfinishedAtTheEnd : public ::testing::TestWithParam<UnfinishedCase> {};

// A capture that stops in the middle of a frame names the frame it dropped,
// as decode --device does for a lost device, after the frames and before
// the summary; the decode itself went well.
TEST_P(UnfinishedAtTheEnd, IsNamed) {
  const UnfinishedCase &c = GetParam();
  // Written for the standard input cases too, where nobody opens it; that keeps the two ways
  // through the test the same.
  const std::string path = writeFile(std::string("unfinished_") + c.name, c.input);
  std::vector<std::string> args = {"decode"};
  for (const std::string &arg : c.args) {
    args.push_back(arg == "FILE" ? path : arg);
  }
  // The last argument tells where the capture comes from, so a case must put FILE or - at the end.
  // It also settles the name the message has to give.
  const bool fromStdin = args.back() == "-";
  const Result result = runQel(args, fromStdin ? c.input : "");
  EXPECT_EQ(result.status, 0) << result.err;
  const size_t summary = result.err.find(" bytes read");
  ASSERT_NE(summary, std::string::npos) << result.err;
  // Without an unfinished frame there is nothing to look for but the absence of the word the
  // message uses, and the checks below do not apply.
  if (c.says.empty()) {
    EXPECT_EQ(result.err.find("dropped"), std::string::npos) << result.err;
    return;
  }
  const std::string name = fromStdin ? "standard input" : path;
  const size_t said = result.err.find("qel: " + name + ": the capture ended after ");
  EXPECT_NE(said, std::string::npos) << result.err;
  EXPECT_NE(result.err.find("; dropped " + c.says + "\n"), std::string::npos) << result.err;
  // The summary closes standard error, so a user who looks at the last line finds the totals there
  // and the lost frame above them.
  EXPECT_LT(said, summary) << result.err;
}

// A reply's length is known only from its fourth byte: with 02 there the frame takes 5 + 2 = 7
// bytes, of which 5 came. It starts at offset 5, behind a whole reply. In StandardInput one stray
// zero moves the frame to offset 1. HexText gives three bytes in nine characters, and it is the
// bytes that are counted.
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
  // A pipe on Linux holds 64 KiB by default. With less output than that, qel could write
  // everything and end normally before head closes its end, and the case under test would never
  // arise.
  ASSERT_GT(capture.manifest.size(), 4u * 65536) << "the output must outgrow the pipe";
  const std::string path = writeFile("for_head.bin", capture.bytes);
  // The pipeline's own status is that of head, so the group prints qel's status to standard error,
  // which does not pass through the pipe. Standard error then has to hold that line alone, which
  // proves that qel itself said nothing.
  const Result result =
      runShell("{ \"$0\" decode '" + path + "'; echo \"status $?\" >&2; } | head -n 1");
  EXPECT_EQ(result.out, capture.manifest.substr(0, capture.manifest.find('\n') + 1));
  EXPECT_EQ(result.err, "status 4\n");
  const Result help = runQel({"--help"});
  EXPECT_NE(help.out.find("4 the reader of standard output went away"), std::string::npos)
      << help.out;
}

// Text from the usual dumping tools, each as the tool prints it; the bytes
// come in the order printed.
std::string hexdumpText(const std::string &bytes) {
  // Follows hexdump -C: an offset, two blocks of eight bytes set apart by an extra space, the
  // printable characters between bars, and at the end a line with nothing but the total length. A
  // reader of this text must not take that last offset for data.
  std::string text;
  char piece[32];
  for (size_t line = 0; line < bytes.size(); line += 16) {
    snprintf(piece, sizeof piece, "%08zx ", line);
    text += piece;
    std::string shown;
    // Runs to the full width of the line even past the last byte, where three blanks stand in for
    // each missing byte. So the text column of a short last line starts where it does in the
    // others.
    for (size_t i = line; i < line + 16; ++i) {
      if (i % 8 == 0) {
        text += " ";
      }
      if (i < bytes.size()) {
        snprintf(piece, sizeof piece, "%02x ", static_cast<uint8_t>(bytes[i]));
        text += piece;
        const char c = bytes[i];
        // The text column is the trap in this layout: bytes 65 65 show there as "ee", which looks
        // just like data, and the reader has to know where the column begins.
        shown += c >= 0x20 && c < 0x7F ? c : '.';
      } else {
        text += "   ";
      }
    }
    text += " |" + shown + "|\n";
  }
  snprintf(piece, sizeof piece, "%08zx\n", bytes.size());
  return text + piece;
}

// As xxd prints by default: the offset ends in a colon and the bytes stand in pairs. Unlike the
// words od prints, a pair keeps the order of the bytes, so 01 02 becomes 0102 and can be read
// without guessing.
std::string xxdText(const std::string &bytes) {
  std::string text;
  char piece[32];
  for (size_t line = 0; line < bytes.size(); line += 16) {
    snprintf(piece, sizeof piece, "%08zx:", line);
    text += piece;
    std::string shown;
    for (size_t i = line; i < line + 16; ++i) {
      if (i % 2 == 0) {
        text += " ";
      }
      if (i < bytes.size()) {
        snprintf(piece, sizeof piece, "%02x", static_cast<uint8_t>(bytes[i]));
        text += piece;
        const char c = bytes[i];
        shown += c >= 0x20 && c < 0x7F ? c : '.';
      } else {
        text += "  ";
      }
    }
    text += "  " + shown + "\n";
  }
  return text;
}

// As xxd -p prints: digits only, 30 bytes to a line, without offsets or blanks. The newline comes
// after each thirtieth byte or after the last one; the two conditions share one test, so 60 bytes
// end in one newline and not in two.
std::string xxdPlainText(const std::string &bytes) {
  std::string text;
  char piece[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    snprintf(piece, sizeof piece, "%02x", static_cast<uint8_t>(bytes[i]));
    text += piece;
    if (i % 30 == 29 || i + 1 == bytes.size()) {
      text += "\n";
    }
  }
  return text;
}

struct HexLayoutCase {
  const char *name;
  // The function that prints bytes the way one dumping tool does. A further layout needs such a
  // function and a case, and no change to the test.
  std::string (*render)(const std::string &);
  friend void PrintTo(const HexLayoutCase &c, std::ostream *os) { *os << c.name; }
};

class HexLayouts : public ::testing::TestWithParam<HexLayoutCase> {};

// Captures with printable bytes, so that the text columns hold hex-looking
// letters and colons that must not be read as data.
TEST_P(HexLayouts, GiveTheBytesInOrder) {
  // The four layouts start from one capture and must give one manifest, so a difference between
  // them can only come from the reading of the text.
  Capture capture = generatedCapture(92, 300);
  const std::string text = GetParam().render(capture.bytes);
  const Result result = runQel({"decode", "--hex", "-"}, text);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, capture.manifest);
}

INSTANTIATE_TEST_SUITE_P(Tools, HexLayouts,
                         ::testing::Values(HexLayoutCase{"OdBytes", odText},
                                           HexLayoutCase{"HexdumpC", hexdumpText},
                                           HexLayoutCase{"Xxd", xxdText},
                                           HexLayoutCase{"XxdPlain", xxdPlainText}),
                         CaseName());

struct HexRefusalCase {
  const char *name;
  std::string text;
  std::vector<std::string> mentions;
  friend void PrintTo(const HexRefusalCase &c, std::ostream *os) { *os << c.name; }
};

class HexRefusals : public ::testing::TestWithParam<HexRefusalCase> {};

// Text whose byte order is unknown, or that is not bytes at all, is refused
// with where it is and what to run instead.
TEST_P(HexRefusals, NameTheLineAndColumn) {
  // Refused text is a failure of the input and not of the command line, hence status 1. Lines and
  // columns count from 1, blanks included: in " 0201" the word starts at column 2, and in "ee 16
  // 0" the single digit stands at column 7.
  const HexRefusalCase &c = GetParam();
  const Result result = runQel({"decode", "--hex", "-"}, c.text);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  for (const std::string &mention : c.mentions) {
    EXPECT_NE(result.err.find(mention), std::string::npos) << result.err;
  }
}

// The texts are what od -An -tx2, od -An -x, od -tx1 and hexdump print for
// 01 02 EE 16 00 ... .
INSTANTIATE_TEST_SUITE_P(
    Texts, HexRefusals,
    ::testing::Values(
        HexRefusalCase{"OdWords",
                       " 0201 16ee 0000 0000 0000 0000 0000 0000\n 0400 18ee 0000 0000\n",
                       {"line 1, column 2", "od -An -v -tx1", "-tx2"}},
        HexRefusalCase{"OdWordsLaterLine",
                       " 01 02 ee 16\n 0000 0000\n",
                       {"line 2, column 2", "od -An -v -tx1"}},
        HexRefusalCase{"OdWordsAlone", " 16ee\n", {"line 1, column 2", "od -An -v -tx1"}},
        HexRefusalCase{"OdOffsets",
                       "0000000 01 02 ee 16 00 00\n0000006\n",
                       {"line 1, column 1", "offset", "od -An -v -tx1"}},
        HexRefusalCase{"HexdumpWords",
                       "0000000 0201 16ee 0000 0000\n0000008\n",
                       {"line 1, column 1", "offset", "od -An -v -tx1"}},
        HexRefusalCase{"BadDigit", " ee 16\n 0g 00\n", {"line 2, column 3", "not hex"}},
        HexRefusalCase{"OddDigits", "ee 16 0\n", {"line 1, column 7", "odd"}},
        HexRefusalCase{"OddAtTheEnd", "ee 16 0", {"line 1, column 7", "odd"}},
        HexRefusalCase{"StrayColon", " ee 16\nee: 00\n", {"line 2, column 3", "':'"}}),
    CaseName());

TEST(Tool, RefusesTextThatIsNotHex) {
  // Without a FILE, decode --hex reads standard input, as it does with -; the refusal must come
  // this way too.
  const Result result = runQel({"decode", "--hex"}, "ee 16 zz\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("not hex"), std::string::npos) << result.err;
}

// The pipeline the help and the README give works on any file, repeated
// lines included; od's folded form is refused with what to type instead.
TEST(Tool, HexPipelineFromOd) {
  // The 96 zeros are six equal lines of od's output, enough for it to fold them unless -v is
  // given.
  const Capture capture = generatedCapture(80, 200, 96);
  const std::string path = writeFile("zeros_first.bin", capture.bytes);
  const Result unfolded = runShell("od -An -v -tx1 '" + path + "' | \"$0\" decode --hex -");
  EXPECT_EQ(unfolded.status, 0) << unfolded.err;
  EXPECT_EQ(unfolded.out, capture.manifest);

  const Result folded = runShell("od -An -tx1 '" + path + "' | \"$0\" decode --hex -");
  EXPECT_EQ(folded.status, 1);
  EXPECT_EQ(folded.out, "");
  EXPECT_NE(folded.err.find("od -An -v -tx1"), std::string::npos) << folded.err;
  // When od folds, it prints the first line of zeros and then a single * for those like it, so the
  // text stops being bytes on its second line, whatever follows.
  EXPECT_NE(folded.err.find("line 2"), std::string::npos) << folded.err;

  const Result help = runQel({"--help"});
  EXPECT_NE(help.out.find("od -An -v -tx1"), std::string::npos) << help.out;
}

// Bad text far into the input: every frame before it, then the error, then
// the summary; nothing after it.
TEST(Tool, HexErrorComesAfterEveryFrameBeforeIt) {
  const Capture before = generatedCapture(81, 400);
  const Capture after = generatedCapture(82, 20);
  ASSERT_GT(odText(before.bytes).size(), 3 * 4096u) << "the bad text must lie in a later read";
  // The bad line stands between two good captures: frames from the second on standard output would
  // show that reading went on after the error.
  const std::string text = odText(before.bytes) + " 0g\n" + odText(after.bytes);
  const Result result = runQel({"decode", "--hex", "-"}, text);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, before.manifest);
  const size_t error = result.err.find("not hex");
  // The count must be that of the first capture exactly: neither the 0 before the bad digit nor
  // anything from the second capture is a byte read.
  const size_t summary = result.err.find(std::to_string(before.bytes.size()) + " bytes read");
  ASSERT_NE(error, std::string::npos) << result.err;
  ASSERT_NE(summary, std::string::npos) << result.err;
  EXPECT_LT(error, summary) << result.err;
  // odText ends in a newline, so the number of newlines in it is the number of lines before the
  // bad one, and the bad one comes next.
  EXPECT_NE(result.err.find("line " + std::to_string(lineCount(odText(before.bytes)) + 1)),
            std::string::npos)
      << result.err;
}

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
  // qel's standard error has to be a real terminal here, and subprocess::start offers it as a
  // pipe, so this test sets up the descriptors and starts the process itself.
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order they are added, so the copies to 0 and 2 must come
  // before the originals are closed.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  // The child must not keep the writing end of its own standard input, or it would wait for an end
  // that never comes. It must not keep the terminal's master either, which belongs to the test.
  for (int fd : {in[0], in[1], master, slave}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  std::vector<std::string> args = {qelPath, "decode", c.fromPipe ? "-" : path};
  std::vector<char *> argv;
  for (std::string &arg : args) {
    // These pointers lead into the strings of args, which therefore must stay unchanged until the
    // process is started.
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, qelPath.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  // With the test's own copy gone, qel alone holds the terminal, and its exit is what ends the
  // reading loop below.
  close(slave);
  if (c.fromPipe) {
    // Two pieces far enough apart for the line to be drawn again, with a
    // rate.
    const size_t half = capture.bytes.size() / 2;
    // The half may well be larger than the pipe, in which case the write waits until qel has read
    // enough. That the full length is returned shows that qel took its input as it came.
    ASSERT_EQ(write(in[1], capture.bytes.data(), half), static_cast<ssize_t>(half));
    usleep(400000);
    ASSERT_EQ(write(in[1], capture.bytes.data() + half, capture.bytes.size() - half),
              static_cast<ssize_t>(capture.bytes.size() - half));
  }
  // Ends standard input. In the case that decodes a file nothing was written to it, and qel does
  // not need it.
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
  // From here the check works backwards. The end of the screen should look like a return, a run of
  // blanks, a return, and then the summary; the two searches find the two returns, and what lies
  // between them may only be blanks.
  const size_t summary = screen.find(std::to_string(capture.bytes.size()) + " bytes read");
  ASSERT_NE(summary, std::string::npos) << screen;
  // The progress line is blanked, and the summary starts at its beginning.
  const size_t lineStart = screen.rfind('\r', summary);
  ASSERT_NE(lineStart, std::string::npos) << screen;
  // The next search starts one character earlier, and from position 0 that would wrap round to the
  // largest number and search the whole screen.
  ASSERT_GT(lineStart, 0u);
  const size_t blank = screen.rfind('\r', lineStart - 1);
  ASSERT_NE(blank, std::string::npos) << screen;
  const std::string cleared = screen.substr(blank + 1, lineStart - blank - 1);
  EXPECT_FALSE(cleared.empty());
  EXPECT_EQ(cleared.find_first_not_of(' '), std::string::npos) << screen;
}

// A file's size is known beforehand, so its progress is given in percent. A pipe has no known
// size; there qel shows the rate, for which it needs the line drawn a second time and so the pause
// between the two pieces.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Progress,
    ::testing::Values(ProgressCase{"File", false, {"decoding ", " bytes (", "%)"}},
                      ProgressCase{"SlowPipe", true, {"decoding standard input: ", "MB/s"}}),
    CaseName());

// qel reads a pseudo-terminal as it reads a serial port: the test plays the
// unit on the master side.
class PseudoTerminal : public ::testing::Test {
 protected:
  // The failing ASSERT_ macros in here stop the set-up, and GoogleTest then skips the body of the
  // test, so no test runs on a terminal that is only half prepared.
  void SetUp() override {
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // qel must not inherit the master: closing it is how a test pulls the
    // device away.
    ASSERT_EQ(fcntl(master, F_SETFD, FD_CLOEXEC), 0);
    // The test keeps its own copy of the slave open until the end. That way the terminal has a
    // holder before qel opens it and after qel exits, and reading the master does not fail in
    // between.
    ASSERT_EQ(fcntl(slave, F_SETFD, FD_CLOEXEC), 0);
    // Raw from the start, so nothing written before qel configures the line
    // is translated or echoed.
    termios tty{};
    ASSERT_EQ(tcgetattr(slave, &tty), 0);
    cfmakeraw(&tty);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &tty), 0);
  }

  void TearDown() override {
    // A test that pulls the device away closes the master itself and sets it to -1. Without that
    // mark the number would be closed twice, and by then it could belong to another file.
    if (master >= 0) {
      close(master);
    }
    close(slave);
  }

  int master = -1;
  int slave = -1;
  char name[256] = {};
};

TEST_F(PseudoTerminal, EncodeWritesTheFrameToTheDevice) {
  // qel is run to its end before the terminal is read, which works because one frame of 16 bytes
  // fits in the terminal's queue. The frame is printed as hex as well as sent; 959 is 03BF and 539
  // is 021B, so BF 03 and 1B 02.
  const Result result =
      runQel({"encode", "--device", name, "--baud", "9600", "track-point", "959", "539"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "EB 90 0D BF 03 1B 02 00 00 00 00 00 00 00 00 67\n");
  uint8_t frame[16];
  size_t got = 0;
  // A terminal gives what has arrived, which may be less than the whole frame, so the reads go on
  // until 16 bytes are together.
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
  // Nothing is waited for after the start: the terminal holds what the test writes until qel reads
  // it, and a write that finds the queue full waits for qel to catch up.
  Child child = start({"decode", "--device", name, "--baud", "115200"});
  close(child.in);
  const size_t expectedLines =
      static_cast<size_t>(std::count(capture.manifest.begin(), capture.manifest.end(), '\n'));
  // Send in small pieces, as a serial line delivers them.
  for (size_t at = 0; at < capture.bytes.size(); at += 64) {
    const size_t len = std::min<size_t>(64, capture.bytes.size() - at);
    ASSERT_EQ(write(master, capture.bytes.data() + at, len), static_cast<ssize_t>(len));
  }
  // The frames have to be seen before the interrupt is sent. That proves they are printed as they
  // arrive, and not held back until the decode ends.
  const std::string out = subprocess::readLines(child, expectedLines, 10000);
  ASSERT_EQ(static_cast<size_t>(std::count(out.begin(), out.end(), '\n')), expectedLines)
      << "frames stopped arriving:\n"
      << out;
  kill(child.pid, SIGINT);
  const Result rest = subprocess::finish(child);
  // For a live decode the interrupt is the ordinary way to stop, so the status is 0 and the
  // summary still comes.
  EXPECT_EQ(rest.status, 0) << rest.err;
  // What came before the interrupt and what came after it are joined, so a frame printed twice or
  // lost at the end would show.
  EXPECT_EQ(out + rest.out, capture.manifest);
  EXPECT_NE(rest.err.find("bytes read"), std::string::npos) << rest.err;
}

// The unit goes away with half a frame sent: qel says so, names the frame
// it dropped and fails, after printing every frame that came before.
TEST_F(PseudoTerminal, DecodeReportsALostDevice) {
  const Capture capture = generatedCapture(83, 100);
  Child child = start({"decode", "--device", name});
  close(child.in);
  // Two bytes of a state frame's start and ten more make 12 of its 32. The frame begins where the
  // capture ends, so the capture's size is the offset the message must give.
  std::string partial = "\xEE\x16";
  partial += std::string(10, '\x01');
  const std::string sent = capture.bytes + partial;
  ASSERT_EQ(write(master, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  const std::string out = subprocess::readLines(child, lineCount(capture.manifest), 10000);
  ASSERT_EQ(out, capture.manifest);
  // Closing the only master hangs up the terminal, which is what an unplugged adapter looks like
  // to qel. The frames were already read above, so what is left to see is the message and the
  // status.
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

// What arrived before the loss stays in the file.
TEST_F(PseudoTerminal, RecordKeepsWhatArrivedBeforeALoss) {
  const Capture capture = generatedCapture(84, 100);
  const std::string path = workDir + "/lost.bin";
  Child child = start({"record", "--device", name, path});
  close(child.in);
  // The file and the device are ready once qel says that it records; until then there is no point
  // in sending. The line is read here, so it is not part of the errors finish returns.
  ASSERT_NE(readErrorLine(child, 10000).find("recording"), std::string::npos);
  ASSERT_EQ(write(master, capture.bytes.data(), capture.bytes.size()),
            static_cast<ssize_t>(capture.bytes.size()));
  // Until the bytes are in the file, the device stays.
  const auto start = std::chrono::steady_clock::now();
  // Looks at the file while qel is still running, and so also requires that the bytes are written
  // out as they come. The limit of ten seconds lets the comparison at the end report a failure
  // instead of hanging.
  while (readFile(path).size() < capture.bytes.size() && secondsSince(start) < 10) {
    usleep(10000);
  }
  close(master);
  master = -1;
  const Result rest = subprocess::finish(child);
  EXPECT_EQ(rest.status, 1) << rest.err;
  EXPECT_NE(rest.err.find("lost"), std::string::npos) << rest.err;
  EXPECT_EQ(readFile(path), capture.bytes);
}

TEST_F(PseudoTerminal, RecordEndsCleanlyOnInterrupt) {
  const std::string path = workDir + "/interrupted.bin";
  Child child = start({"record", "--device", name, path});
  close(child.in);
  ASSERT_NE(readErrorLine(child, 10000).find("recording"), std::string::npos);
  // Two bytes of an unfinished frame are enough: record keeps bytes whether or not they make up
  // frames.
  ASSERT_EQ(write(master, "\xEE\x19", 2), 2);
  const auto start = std::chrono::steady_clock::now();
  while (readFile(path).size() < 2 && secondsSince(start) < 10) {
    usleep(10000);
  }
  // Sent only after the two bytes are in the file, or the interrupt could end the recording before
  // it had anything to count.
  kill(child.pid, SIGINT);
  const Result rest = subprocess::finish(child);
  EXPECT_EQ(rest.status, 0) << rest.err;
  EXPECT_NE(rest.err.find("recorded 2 bytes"), std::string::npos) << rest.err;
  EXPECT_EQ(readFile(path), "\xEE\x19");
}

TEST_F(PseudoTerminal, RecordStopsAfterItsSeconds) {
  const std::string path = workDir + "/timed.bin";
  // Started before the process, so the time measured includes qel's own start and the reading of
  // its first line.
  const auto begun = std::chrono::steady_clock::now();
  Child child = start({"record", "--device", name, "--seconds", "0.5", path});
  close(child.in);
  ASSERT_NE(readErrorLine(child, 10000).find("recording"), std::string::npos);
  ASSERT_EQ(write(master, "\x01\x02\x03", 3), 3);
  const Result rest = subprocess::finish(child);
  const double ratio = secondsSince(begun) / 0.5;
  EXPECT_EQ(rest.status, 0) << rest.err;
  EXPECT_EQ(readFile(path), "\x01\x02\x03");
  // The bounds allow between 0.475 and 1.5 seconds. The lower one catches a recording that ends
  // when the first bytes arrive, the upper one a recording that waits for more after its time is
  // up.
  EXPECT_GT(ratio, 0.95);
  EXPECT_LT(ratio, 3.0);
}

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
    // The clock starts when the first bytes are there, which leaves out the time qel takes to
    // start.
    if (got.empty()) {
      first = std::chrono::steady_clock::now();
    }
    got.append(buffer, static_cast<size_t>(n));
  }
  // At ten bits a byte, 19200 baud carry 1920 bytes a second. The first byte is already there when
  // the clock starts, so one less than the size is still to come: 961 bytes would take 960 / 1920
  // = 0.5 seconds.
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
  // A rate of ten million bytes a second asks for far more than the terminal's queue takes, so qel
  // is soon stuck waiting for room in it.
  Child child = start({"replay", "--device", name, "--rate", "10000000", path});
  close(child.in);
  // The queue takes a few KiB; nothing here reads them.
  usleep(1000000);
  const auto begun = std::chrono::steady_clock::now();
  kill(child.pid, SIGINT);
  bool ended = false;
  // Asks for the exit without waiting for it, since a qel that ignored the signal would otherwise
  // hang the test and not fail it.
  while (!ended && secondsSince(begun) < 5) {
    int status = 0;
    ended = waitpid(child.pid, &status, WNOHANG) == child.pid;
    if (ended) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    } else {
      usleep(10000);
    }
  }
  // Taken before the clean-up below, so that killing a stuck process does not count.
  const double seconds = secondsSince(begun);
  if (!ended) {
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
  }
  // The process has been reaped by one of the two waitpid calls above, so subprocess::finish must
  // not be used on it, and the pipes are closed by hand.
  close(child.out);
  close(child.err);
  EXPECT_TRUE(ended) << "replay ignored Ctrl-C";
  EXPECT_LT(seconds, 1.0);
}

// qel replay --pty: the first line of its output names the terminal it plays
// to.
class Replay {
 public:
  // Returns once the terminal is named, so a test can open it right away. There is no destructor
  // that ends the process: a test that goes on has to pass child to subprocess::finish, which also
  // gives it the status.
  explicit Replay(const std::vector<std::string> &args) {
    std::vector<std::string> full = {"replay", "--pty"};
    full.insert(full.end(), args.begin(), args.end());
    child = start(full);
    close(child.in);
    const std::string line = subprocess::readLines(child, 1, 10000);
    // The ASSERT_ macros return from the function and cannot be used in a constructor. On a
    // failure path therefore stays empty, and a test that cannot go on without it checks that
    // itself.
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
  // O_NOCTTY keeps the terminal from becoming the controlling one of the test, whose hangup could
  // then send the test a signal. O_CLOEXEC keeps it out of processes started later, which would
  // count as readers still holding it open.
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
    // Takes no more than is still wanted, even when more has arrived. The test with several
    // readers depends on it: a byte taken beyond the wanted number would be missing for the next
    // one.
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, bytes - got.size()));
    if (n <= 0) {
      break;
    }
    if (got.empty()) {
      first = std::chrono::steady_clock::now();
    }
    got.append(buffer, static_cast<size_t>(n));
  }
  // Measured from the first read that brought something, so for a paced replay it covers all bytes
  // but those of that read. It is 0 when nothing came.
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
  // The number of bytes ends the recording by itself, with no signal needed. Standard output
  // carries only the frames, while the raw bytes go to the file, so the two can be compared on
  // their own.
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
    // The exact length of three plays is read, and the replay must then end by itself with status
    // 0.
    Replay replay({"--rate", "50000", "--repeat", "3", source});
    const auto [got, seconds] = readTerminal(replay.path, 3 * capture.size());
    EXPECT_EQ(got, capture + capture + capture);
    const Result played = subprocess::finish(replay.child);
    EXPECT_EQ(played.status, 0) << played.err;
  }
  {
    Replay replay({"--rate", "50000", "--loop", source});
    // Stops in the middle of the fifth play, so the reader leaves at a place that is not a seam
    // between two plays. Five copies are built below to have enough to cut the expected bytes
    // from.
    const size_t wanted = 4 * capture.size() + capture.size() / 2;
    const auto [got, seconds] = readTerminal(replay.path, wanted);
    EXPECT_EQ(got, (capture + capture + capture + capture + capture).substr(0, wanted));
    const Result played = subprocess::finish(replay.child);
    // A loop has no end of its own, so a reader that leaves is the normal way out of it and gives
    // status 0. In ReaderClosingEarlyFails the same departure during a single play gives 1.
    EXPECT_EQ(played.status, 0) << played.err;
  }
}

struct PaceCase {
  const char *name;
  std::vector<std::string> args;
  // For a baud rate this is a tenth of it, and the case states it rather than computing it, so
  // that the rule of ten bits a byte is really tested.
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
  // One byte less than the size, as the clock in readTerminal starts with the first. For 9600 baud
  // a capture of 961 bytes should take one second; between 0.9 and 1.3 of the expected time
  // passes, with more room above, as a busy machine only makes things slower.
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
  // The rate is slow enough that much of the capture is still to be played when the reader leaves
  // after 100 bytes.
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
  // The pieces are small and uneven, 138 bytes together, so the changes of reader fall inside
  // frames and at no regular place. One reader taking a single byte is the shortest visit there
  // can be.
  for (const size_t piece : {size_t{1}, size_t{40}, size_t{7}, size_t{90}}) {
    const auto [bytes, seconds] = readTerminal(replay.path, piece);
    EXPECT_EQ(bytes.size(), piece) << "a reader after " << got.size() << " bytes";
    got += bytes;
    // The next one comes a moment later, as a host started after another
    // would: long enough for the replay to see the terminal without a reader.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // The last reader takes what is left, and the comparison after it covers the seams: a byte lost
  // or repeated between two readers would shift everything behind it.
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
  // Compared as a whole, so the message must name the terminal and be the only one, even for a
  // capture of one byte.
  EXPECT_EQ(played.err, "played 1 byte to " + replay.path + "\n");
}

// A free loopback port: the one the system gives an unbound socket.
sockaddr_in freeLoopbackPort() {
  // The port is left at 0, which asks the system to choose one; getsockname then writes the choice
  // into address. The probe is closed so that qel can bind the port. The port is in network order,
  // ready for sendto, and a caller that prints it has to turn it round with ntohs.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const int probe = socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&address), size), 0);
  EXPECT_EQ(getsockname(probe, reinterpret_cast<sockaddr *>(&address), &size), 0);
  close(probe);
  return address;
}

// qel record --udp binds the loopback address and takes each datagram's
// payload, in order.
TEST(RecordReplay, RecordsUdpDatagrams) {
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(sender, 0);
  sockaddr_in address = freeLoopbackPort();
  const std::string port = std::to_string(ntohs(address.sin_port));

  const Capture capture = generatedCapture(90, 120);
  const std::string path = workDir + "/udp.bin";
  Child child = start({"record", "--udp", "127.0.0.1:" + port, "--bytes",
                       std::to_string(capture.bytes.size()), "--decode", path});
  close(child.in);
  // UDP does not keep a datagram for a socket that is not bound yet, so sending earlier could lose
  // the first ones, and the recording would then wait for bytes that never come.
  ASSERT_NE(readErrorLine(child, 10000).find("recording"), std::string::npos);
  // Cut every 100 bytes without regard to the frames, so many frames are spread over two datagrams
  // and --decode has to put them together again.
  for (size_t at = 0; at < capture.bytes.size(); at += 100) {
    const size_t len = std::min<size_t>(100, capture.bytes.size() - at);
    ASSERT_EQ(sendto(sender, capture.bytes.data() + at, len, 0,
                     reinterpret_cast<sockaddr *>(&address), sizeof address),
              static_cast<ssize_t>(len));
    // UDP has no way to slow a sender down; the pause gives qel the time to empty its queue.
    usleep(1000);
  }
  close(sender);
  const Result rest = subprocess::finish(child);
  EXPECT_EQ(rest.status, 0) << rest.err;
  EXPECT_EQ(readFile(path), capture.bytes);
  EXPECT_EQ(rest.out, capture.manifest);
}

// Datagrams far above any serial read, up to the largest IPv4 carries, land
// in the file whole.
TEST(RecordReplay, KeepsUdpDatagramsWhole) {
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(sender, 0);
  const int big = 1 << 20;
  // A datagram larger than the socket's send buffer is refused outright, so the buffer is made to
  // hold the largest one with room to spare.
  ASSERT_EQ(setsockopt(sender, SOL_SOCKET, SO_SNDBUF, &big, sizeof big), 0);
  sockaddr_in address = freeLoopbackPort();
  const Capture capture = generatedCapture(94, 4000);
  // The largest payload is the 65535 bytes of an IPv4 packet less 20 for its header and 8 for
  // UDP's, 65507. A single byte and sizes on both sides of it check that neither a large nor a
  // tiny datagram disturbs the next. Together they are 109605 bytes.
  const std::vector<size_t> sizes = {65507, 4097, 1, 40000};
  size_t total = 0;
  for (size_t size : sizes) {
    total += size;
  }
  ASSERT_GE(capture.bytes.size(), total);
  const std::string path = workDir + "/udp_whole.bin";
  Child child = start({"record", "--udp", std::to_string(ntohs(address.sin_port)), "--bytes",
                       std::to_string(total), path});
  close(child.in);
  ASSERT_NE(readErrorLine(child, 10000).find("recording"), std::string::npos);
  size_t at = 0;
  for (size_t size : sizes) {
    ASSERT_EQ(sendto(sender, capture.bytes.data() + at, size, 0,
                     reinterpret_cast<sockaddr *>(&address), sizeof address),
              static_cast<ssize_t>(size));
    at += size;
    // One datagram at a time in the receiver's queue.
    const auto begun = std::chrono::steady_clock::now();
    // Waits until the file holds all that was sent so far, which shows that the datagram has been
    // received and written before the next one leaves.
    while (readFile(path).size() < at && secondsSince(begun) < 10) {
      usleep(5000);
    }
  }
  close(sender);
  const Result rest = subprocess::finish(child);
  EXPECT_EQ(rest.status, 0) << rest.err;
  EXPECT_EQ(readFile(path), capture.bytes.substr(0, total));
}

struct DirectoryCase {
  const char *name;
  std::vector<std::string> args;  // DIR stands for a directory, PORT for a free port
  friend void PrintTo(const DirectoryCase &c, std::ostream *os) { *os << c.name; }
};

class DirectoryAsFile : public ::testing::TestWithParam<DirectoryCase> {};

// A directory where a file belongs is named as such, not as the failure of
// a read or an open.
TEST_P(DirectoryAsFile, IsNamedAsSuch) {
  std::vector<std::string> args;
  for (const std::string &arg : GetParam().args) {
    // A port is looked for only when the case asks for one, and just before qel starts.
    args.push_back(arg == "DIR"    ? workDir
                   : arg == "PORT" ? std::to_string(ntohs(freeLoopbackPort().sin_port))
                                   : arg);
  }
  const Result result = runQel(args);
  EXPECT_EQ(result.status, 1) << result.err;
  // The whole of standard error is compared: one message, naming the directory, with no second
  // line about a failed read or open behind it.
  EXPECT_EQ(result.err, "qel: " + workDir + ": is a directory, not a file\n");
  EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(Commands, DirectoryAsFile,
                         ::testing::Values(DirectoryCase{"Decode", {"decode", "DIR"}},
                                           DirectoryCase{"DecodeHex", {"decode", "--hex", "DIR"}},
                                           DirectoryCase{"Replay", {"replay", "--pty", "DIR"}},
                                           DirectoryCase{"Record",
                                                         {"record", "--udp", "PORT", "DIR"}}),
                         CaseName());

}  // namespace

// InitGoogleTest takes its own flags out of argc and argv first, so the count below sees only the
// program's name, the path of qel and the work directory, whatever flags a test runner adds.
int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no arguments; running them needs both.
  if (argc == 3) {
    qelPath = argv[1];
    workDir = argv[2];
  }
  // The tests write to terminals and pipes whose other end is a process that may exit early. With
  // the signal ignored such a write returns an error that the test can report, where otherwise the
  // whole run would be killed.
  signal(SIGPIPE, SIG_IGN);
  return RUN_ALL_TESTS();
}
