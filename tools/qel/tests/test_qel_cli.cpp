// SPDX-License-Identifier: MIT
// qel's command line as every subcommand shares it: its errors, its help, its
// version, its counts, and its checks of standard output and of files.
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

// Runs qel with chosen arguments and compares its exit status, standard output and standard error
// with what is expected. The checks are mostly tables: a struct holds one row, an empty fixture
// class carries it as the test parameter, one TEST_P body does the checking, and
// INSTANTIATE_TEST_SUITE_P lists the rows; two plain TESTs cover the version and the list of
// commands. ErrorCase rows fill four tables that share a single body, so a change to that body
// touches them all. Rows that need a file, a directory or a port hold a placeholder or the bytes
// to write, and the body turns these into real arguments when the test runs.
struct ErrorCase {
  const char *name;
  // What follows the program name on the command line. An empty vector is a case of its own:
  // NoSubcommand runs qel with nothing at all.
  std::vector<std::string> args;
  int status;
  std::vector<std::string> mentions;     // what the one line of standard error names
  std::vector<std::string> avoids = {};  // what would mislead
  // GoogleTest finds this friend by argument-dependent lookup and prints the case's name when a
  // test fails; without it, the parameter would be printed as a dump of the struct's bytes.
  friend void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }
};

// Holds no state: it exists only to bind ErrorCase to the TEST_P below. The tables that
// instantiate it need different prefixes (Exits, Refusals, FileNames, MisplacedOptions), since
// GoogleTest builds the full test name from prefix, fixture and case.
class Errors : public ::testing::TestWithParam<ErrorCase> {};

// Holds each refusal to the same shape: the expected status, an empty standard output so that a
// pipe reading from qel gets nothing, and one line of standard error with the right words in it.
// The wording around those words is left open, so a message can be rephrased as long as the pieces
// in mentions stay and the pieces in avoids stay out.
TEST_P(Errors, ExitWithOneLineAndNoOutput) {
  const ErrorCase &c = GetParam();
  const Result result = runQel(c.args);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out, "");
  // Has to come before the newline check, and has to be an ASSERT so that it ends the test. On an
  // empty string size() - 1 wraps round to the largest size_t, which is npos, and find('\n')
  // returns npos as well, so the next comparison would pass for a qel that said nothing.
  ASSERT_FALSE(result.err.empty());
  // The first newline must also be the last character, which proves in one comparison that there
  // is exactly one line and that it is ended. For "bad\n" find gives 3 and size() - 1 is 3; for
  // "a\nb\n" find gives 1 against 3 and the test fails; with no newline at all find gives npos and
  // fails too.
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  // Each piece must occur somewhere in the line, in any order. For numbers the tables usually ask
  // for both the value that was given and the range it should be in, as "960" and "-960..959".
  for (const std::string &mention : c.mentions) {
    EXPECT_NE(result.err.find(mention), std::string::npos) << result.err;
  }
  // Catches a message that has the right words but also wrong ones. DecodeLost, for example, must
  // name --lost but neither its value 3 nor cap.bin, so even a stray digit 3 elsewhere in the line
  // fails it. A row that leaves avoids out gets the empty default and skips this loop.
  for (const std::string &avoid : c.avoids) {
    EXPECT_EQ(result.err.find(avoid), std::string::npos) << result.err;
  }
}

// Shows the split between the two failure codes: in this table 2 means the command line itself was
// refused, and 1 that it was accepted but the named file or device could not be used. Many numbers
// sit one step past their limit, so an off-by-one in a range check shows: 9001 against 9000, 960
// against 959, 256 against 255. PayloadTooLong does the same in hex digits: 512 digits make 256
// bytes, one more than 255. HugeNumber does not fit in 64 bits and must still be answered with the
// range.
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
        ErrorCase{"DecodeUdpAndFile",
                  {"decode", "--udp", "5000", "capture.bin"},
                  2,
                  {"one of FILE, --device DEV or --udp"}},
        ErrorCase{"DecodeUdpAndDevice",
                  {"decode", "--udp", "5000", "--device", "/dev/null"},
                  2,
                  {"one of FILE, --device DEV or --udp"}},
        ErrorCase{"DecodeHexFromUdp", {"decode", "--hex", "--udp", "5000"}, 2, {"--hex", "UDP"}},
        ErrorCase{"DecodeBaudWithUdp",
                  {"decode", "--baud", "9600", "--udp", "5000"},
                  2,
                  {"--baud", "--device"}},
        ErrorCase{"DecodeUdpWithoutPort", {"decode", "--udp", "localhost:"}, 2, {"no port"}},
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
        ErrorCase{"DecodeNetMessagesOfDatagrams",
                  {"decode", "--net-messages", "--udp", "5000"},
                  2,
                  {"--net-messages", "each datagram"}},
        ErrorCase{"UnitNetMessagesOfDatagrams",
                  {"unit", "--net-messages", "--udp", "5000"},
                  2,
                  {"--net-messages", "each datagram"}},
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
        ErrorCase{"MonitorNoSource", {"monitor"}, 2, {"--device", "FILE", "--unit"}},
        ErrorCase{"MonitorUnitAndLost",
                  {"monitor", "--unit", "5000", "--lost", "2"},
                  2,
                  {"--lost", "--unit alone"}},
        ErrorCase{"MonitorUnitAndBaud",
                  {"monitor", "--unit", "5000", "--baud", "9600"},
                  2,
                  {"--baud", "--unit"}},
        ErrorCase{"MonitorUnitBadPort", {"monitor", "--unit", "localhost:99999"}, 2, {"1..65535"}},
        ErrorCase{
            "MonitorUnitEmpty", {"monitor", "--udp", "5000", "--unit", ""}, 2, {"--unit", "port"}},
        ErrorCase{"MonitorHex", {"monitor", "--hex", "capture.bin"}, 2, {"--hex", "decode"}},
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
                      ErrorCase{"DecodeUnit",
                                {"decode", "--unit", "5000", "cap.bin"},
                                2,
                                {"decode takes no option --unit", "(monitor takes it)"},
                                {"cap.bin"}},
                      ErrorCase{"MonitorStatus",
                                {"monitor", "--status", "5000", "cap.bin"},
                                2,
                                {"monitor takes no option --status", "(unit takes it)"},
                                {"cap.bin"}},
                      ErrorCase{"NoneTakesIt",
                                {"decode", "--fast", "cap.bin"},
                                2,
                                {"decode takes no option --fast"},
                                {"takes it", "cap.bin"}}),
    CaseName());

// Compares the whole output, not a part of it, so an extra line or a missing final newline fails
// as much as a wrong number does.
TEST(Tool, VersionNamesTheProject) {
  const Result result = runQel({"--version"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The std::string around "qel " matters: it makes each + a string concatenation, where two plain
  // literals could not be added.
  EXPECT_EQ(result.out, std::string("qel ") + NORVAK_QEL_TEST_VERSION + "\n");
}

// The line is shell text, so a row can feed qel through a pipe. The qel command has to come last
// in it, because the test appends a redirection to the end of the line and reads the exit status
// that the shell gives for the pipeline.
struct WriteFailureCase {
  const char *name;
  std::string line;  // a shell command line; "$0" is qel
  friend void PrintTo(const WriteFailureCase &c, std::ostream *os) { *os << c.name; }
};

class WriteFailure : public ::testing::TestWithParam<WriteFailureCase> {};

// A full disk takes every byte of standard output away: qel must say so and
// fail, whatever it was writing.
TEST_P(WriteFailure, ExitsOneAndSays) {
  const WriteFailureCase &c = GetParam();
  // /dev/full accepts an open but fails each write with "no space left on device". The appended
  // redirection binds to the last command of the line only: in DecodeFrames printf still writes to
  // the pipe, and qel alone meets the full device. Standard error is not redirected, so the
  // message can still be read.
  const Result result = runShell(c.line + " > /dev/full");
  // Output this short can wait in a buffer until it is flushed, so the failure may not appear
  // before qel's last flush. A qel that looked only at the individual writes, and not at the
  // flush, could exit 0 here.
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("standard output"), std::string::npos) << result.err;
}

// One row for each way of writing: hex text, raw bytes, decoded frames, and the help and version
// texts, which are printed without any subcommand running. The frames row passes - so that decode
// reads its hex from the pipe.
INSTANTIATE_TEST_SUITE_P(
    FullDisk, WriteFailure,
    ::testing::Values(WriteFailureCase{"EncodeHex", "\"$0\" encode zoom-stop"},
                      WriteFailureCase{"EncodeRaw", "\"$0\" encode --raw zoom-stop"},
                      WriteFailureCase{"DecodeFrames",
                                       "printf 'ee 19 44 00 4b' | \"$0\" decode --hex -"},
                      WriteFailureCase{"Help", "\"$0\" --help"},
                      WriteFailureCase{"Version", "\"$0\" --version"}),
    CaseName());

// Asks for each encode command in two places, the help of qel itself and the help of encode, so a
// command added to one and forgotten in the other is caught. The list is written out by hand: a
// new command is checked only once its name is added here.
TEST(Tool, HelpListsEveryCommand) {
  const Result top = runQel({"--help"});
  const Result encode = runQel({"encode", "--help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_EQ(encode.status, 0);
  for (const char *name : {"cmd", "const", "zoom-up", "zoom-down", "zoom-stop", "turn-stop", "turn",
                           "set-angle", "track-point", "gyro-drift", "switch-video", "net"}) {
    // The name is streamed instead of the help text, so a failure says which command is absent
    // without printing a whole screen.
    EXPECT_NE(top.out.find(name), std::string::npos) << name;
    EXPECT_NE(encode.out.find(name), std::string::npos) << name;
  }
  // Checked apart from the loop because these belong to one screen each: decode is a subcommand,
  // looked for in the top help, and --raw is an option of encode, looked for in its own help.
  EXPECT_NE(top.out.find("decode"), std::string::npos);
  EXPECT_NE(encode.out.find("--raw"), std::string::npos);
}

// Pairs one help command with a piece of text its screen must contain. The test also reads the
// shape of args: a single argument means the top help, and otherwise args[0] is taken as the
// subcommand.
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
  const HelpScreenCase &c = GetParam();
  const Result result = runQel(c.args);
  EXPECT_EQ(result.status, 0) << result.err;
  // TEXT is the placeholder CLI11 prints for a string option that was given no type name of its
  // own, so finding it means some option was added without saying what its value is.
  EXPECT_EQ(result.out.find("TEXT"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(c.usage), std::string::npos) << result.out;
  // Only the Top row has one argument, {"--help"}; the others have two, such as {"encode",
  // "--help"}. A new row for a subcommand has to keep its name first, or the two checks below
  // judge it as the wrong screen.
  const bool top = c.args.size() == 1;
  // Compares two booleans, so it works in both directions: the top help must have the exit status
  // section, and a subcommand's help must not.
  EXPECT_EQ(result.out.find("Exit status") != std::string::npos, top) << result.out;
  // Uses replay's usage line as the sample for the footer. Top and Replay must show it; for
  // Encode, Decode and Record both sides of the || are false, so its presence there fails the
  // test. That is how a subcommand printing the whole footer, and not only its own part, is
  // noticed.
  EXPECT_EQ(result.out.find("qel replay (--device") != std::string::npos,
            top || c.args[0] == "replay")
      << result.out;
}

// The Top and Decode rows expect the same line on purpose: decode's usage belongs both in the full
// footer and on its own screen.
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
  // The complete standard output, compared for equality, with the newline included.
  std::string out;
  friend void PrintTo(const PositionalCase &c, std::ostream *os) { *os << c.name; }
};

class AfterDashes : public ::testing::TestWithParam<PositionalCase> {};

// -- ends the options, so that a FILE may start with a dash.
TEST_P(AfterDashes, ArePositional) {
  const PositionalCase &c = GetParam();
  // One file a case: the cases may run at once.
  const std::string file = std::string("-dash_") + c.name + ".bin";
  // The length is given because the fourth byte is zero: built from the literal alone, the string
  // would end there and the file would hold three bytes, EE 19 44, in place of five. The path
  // writeFile returns is not used, since the test wants the bare name.
  writeFile(file, std::string("\xEE\x19\x44\x00\x4B", 5));
  std::vector<std::string> args;
  for (const std::string &arg : c.args) {
    // Puts in the bare file name, not a full path. A path would start with a directory and no
    // longer with a dash, and the case would then prove nothing about --.
    args.push_back(arg == "FILE_PATH" ? file : arg);
  }
  // Goes through a shell because the bare name can be found only from inside workDir. After -c and
  // the script, sh takes the next argument as $0 (qel) and the one after as $1 (workDir). The
  // script changes to $1, shifts it away, which leaves $0 alone, and runs qel with the rest.
  // Quoting "$@" keeps each argument whole, and exec makes the status qel's own. If cd fails, &&
  // stops the line and the status is not 0. As qel is started after the cd, qelPath must still be
  // valid from workDir.
  const Result result = subprocess::run("/bin/sh", [&] {
    std::vector<std::string> line = {"-c", "cd \"$1\" && shift && exec \"$0\" \"$@\"", qelPath,
                                     workDir};
    // The case's arguments must come after workDir: the script's shift removes exactly one
    // argument, and what is left goes to qel unchanged, the -- included.
    line.insert(line.end(), args.begin(), args.end());
    return line;
  }());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, c.out);
}

// The Encode row checks that a negative number survives after --: -100 appears as 9C FF, its
// 16-bit two's complement with the low byte first, and 5 as 05 00. YawOutOfRange above passes
// -18001 with no -- and gets the range message, so negative values are read as numbers both ways.
INSTANTIATE_TEST_SUITE_P(
    Commands, AfterDashes,
    ::testing::Values(
        PositionalCase{"Decode", {"decode", "--", "FILE_PATH"}, "0 reply EE 19 44 00 4B\n"},
        PositionalCase{"Encode",
                       {"encode", "--", "set-angle", "-100", "5"},
                       "EB 90 26 05 00 9C FF 00 00 00 00 00 00 00 00 41\n"}),
    CaseName());

// The capture is written to a file as it stands, and says is looked for in standard error, where
// decode reports its count even when it succeeds.
struct PluralCase {
  const char *name;
  std::string capture;
  std::string says;
  friend void PrintTo(const PluralCase &c, std::ostream *os) { *os << c.name; }
};

class Plurals : public ::testing::TestWithParam<PluralCase> {};

TEST_P(Plurals, CountBytesRight) {
  const PluralCase &c = GetParam();
  // writeFile's result goes straight in as the FILE argument. The case's name is part of the file
  // name, so that the rows do not overwrite each other's capture.
  const Result result = runQel({"decode", writeFile(std::string("plural_") + c.name, c.capture)});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  // Rejects the wrong plural anywhere in the message, not only in the count that says covers. The
  // search would also match the end of "11 bytes" or "21 bytes", so a new row should not use a
  // capture whose length ends in 1, except 1 itself.
  EXPECT_EQ(result.err.find("1 bytes"), std::string::npos) << result.err;
}

// The space in front of each number is part of the check: " 1 byte read" cannot be matched by the
// tail of "11 byte read". The two rows sit on either side of the change from singular to plural.
INSTANTIATE_TEST_SUITE_P(Counts, Plurals,
                         ::testing::Values(PluralCase{"One", "x", " 1 byte read"},
                                           PluralCase{"Two", "xy", " 2 bytes read"}),
                         CaseName());

// Holds no expected text, since the rows all expect the same message, whichever subcommand runs
// and whether the FILE is to be read or written.
struct DirectoryCase {
  const char *name;
  std::vector<std::string> args;  // DIR stands for a directory, PORT for a free port
  friend void PrintTo(const DirectoryCase &c, std::ostream *os) { *os << c.name; }
};

class DirectoryAsFile : public ::testing::TestWithParam<DirectoryCase> {};

// A directory where a file belongs is named as such, not as the failure of
// a read or an open.
TEST_P(DirectoryAsFile, IsNamedAsSuch) {
  // The placeholders are replaced here, when the test runs, and not in the table, so the port is
  // one that was free just before qel starts. With a fixed port, another program using it could
  // make record fail for a reason that has nothing to do with the directory.
  std::vector<std::string> args;
  for (const std::string &arg : GetParam().args) {
    // sin_port is in network byte order, so ntohs has to come before to_string. Without it a
    // little-endian machine would turn port 5000 (0x1388) into 34835 (0x8813).
    args.push_back(arg == "DIR"    ? workDir
                   : arg == "PORT" ? std::to_string(ntohs(freeLoopbackPort().sin_port))
                                   : arg);
  }
  const Result result = runQel(args);
  // A directory counts as a file that cannot be used, so the status is 1, as for a missing
  // capture, and not the 2 of a refused command line.
  EXPECT_EQ(result.status, 1) << result.err;
  // Compared for equality, so this is the entire message: the path exactly as it was given, the
  // reason, and nothing added from a system error. Changing the wording in qel means changing it
  // here as well.
  EXPECT_EQ(result.err, "qel: " + workDir + ": is a directory, not a file\n");
  EXPECT_EQ(result.out, "");
}

// Covers both directions: decode, with and without --hex, and replay take the directory as input,
// while record takes it as the file to write.
INSTANTIATE_TEST_SUITE_P(Commands, DirectoryAsFile,
                         ::testing::Values(DirectoryCase{"Decode", {"decode", "DIR"}},
                                           DirectoryCase{"DecodeHex", {"decode", "--hex", "DIR"}},
                                           DirectoryCase{"Replay", {"replay", "--pty", "DIR"}},
                                           DirectoryCase{"Record",
                                                         {"record", "--udp", "PORT", "DIR"}}),
                         CaseName());

}  // namespace
