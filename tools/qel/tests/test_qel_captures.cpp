// SPDX-License-Identifier: MIT
// qel's pcapng captures, run as a user runs them: recording through
// pseudo-terminals and loopback UDP, reading the files back with qel and with
// the Python module, replaying them at their recorded pace and refusing
// corrupt ones. The monitor's tests are in test_qel_monitor.cpp.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include "capture_tests.h"
#include "test_support.h"

namespace {

using namespace qeltool;

// Drives the qel program as a child process and checks its exit status, its output and the files
// it writes. Recording tests feed bytes through pseudo-terminals or loopback UDP, wait for the
// child to end, then read the capture back as Record values through the Python module, or straight
// from its blocks. Replay tests go the other way: they write a capture, start qel on it and time
// what arrives. Parameterized cases keep their inputs and expected results in tables below each
// test. The paths that main sets must be there before a test body runs.
struct Record {
  double timestamp;
  std::string direction;
  std::string data;
};

// The capture as the Python module reads it.
std::vector<Record> readWithPython(const std::string &path) {
  // The module is loaded from its file path, so it need not be installed. After -c the first
  // argument is sys.argv[1], the module, and the second the capture. Each packet becomes one line,
  // such as 1700000000.000007 inbound ee19, which the loop below takes apart.
  const char *script =
      "import importlib.util, sys\n"
      "spec = importlib.util.spec_from_file_location('capture', sys.argv[1])\n"
      "capture = importlib.util.module_from_spec(spec)\n"
      "spec.loader.exec_module(capture)\n"
      "for r in capture.read(sys.argv[2]):\n"
      "    print(f'{r.timestamp:.6f} {r.direction} {r.data.hex()}')\n";
  // env finds python3 on the PATH.
  const Result result =
      subprocess::run("/usr/bin/env", {"python3", "-c", script, captureModule, path});
  // Not an ASSERT: those return without a value, which a function with a result cannot do. After a
  // failure the lines that were printed are still parsed and returned.
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<Record> records;
  std::istringstream lines(result.out);
  Record record;
  std::string hexText;
  // A double holds a time near 1.7e9 seconds in steps of about 0.24 microseconds, so the six
  // decimals printed survive the reading.
  while (lines >> record.timestamp >> record.direction) {
    hexText.clear();
    // A packet without data prints nothing after the direction's space. Taking the space and then
    // the rest of the line gives an empty string there; reading with >> would skip the newline and
    // take the next packet's timestamp as data.
    if (lines.peek() == ' ') {
      lines.get();
    }
    std::getline(lines, hexText);
    record.data.clear();
    // Two hex digits make a byte: ee19 becomes EE and 19.
    for (size_t i = 0; i + 1 < hexText.size(); i += 2) {
      record.data += static_cast<char>(std::stoi(hexText.substr(i, 2), nullptr, 16));
    }
    records.push_back(record);
  }
  return records;
}

// Packet borders vanish here, so a test can compare a whole stream without knowing how the reads
// fell into packets.
std::string joined(const std::vector<Record> &records, const std::string &direction) {
  std::string bytes;
  for (const Record &r : records) {
    if (r.direction == direction) {
      bytes += r.data;
    }
  }
  return bytes;
}

// Recorded through qel replay --pty into pcapng: the bytes, in packets of
// rising time, that qel decodes as it decodes the raw file and that Python
// reads back.
TEST(Pcapng, RecordingThroughAReplayKeepsBytesAndTime) {
  const std::string bytes = telemetryBytes(301, 600);
  const std::string raw = writeFile("round_trip.bin", bytes);
  const std::string recorded = pathFor("round_trip.pcapng");
  // The replay must be running before record starts, since only its first output line tells which
  // terminal to open.
  Played replay({"--rate", "40000", raw});
  ASSERT_FALSE(replay.terminal.empty());
  // The byte count is what ends the recording: record stops by itself once the whole stream has
  // come, and runQel returns.
  const Result record = runQel(
      {"record", "--device", replay.terminal, "--bytes", std::to_string(bytes.size()), recorded});
  EXPECT_EQ(record.status, 0) << record.err;
  EXPECT_EQ(subprocess::finish(replay.child).status, 0);
  // The type of a pcapng section block reads the same in either byte order, so these four bytes
  // identify the format.
  EXPECT_EQ(readFile(recorded).substr(0, 4), "\x0A\x0D\x0D\x0A");

  const std::vector<Record> records = readWithPython(recorded);
  // Fatal, since the pacing check needs two packets at least, and front and back need one.
  ASSERT_GT(records.size(), 1u);
  EXPECT_EQ(joined(records, "inbound"), bytes);
  for (size_t i = 1; i < records.size(); ++i) {
    ASSERT_GE(records[i].timestamp, records[i - 1].timestamp) << "packet " << i;
  }
  // 40,000 bytes a second: the recording spans the replay's time.
  const double span = records.back().timestamp - records.front().timestamp;
  // The margin of a fifth allows for bytes that share the first or last packet and so add no time
  // between stamps. For 12,000 bytes the pace gives 0.3 s and the test asks for more than 0.24 s.
  EXPECT_GT(span, 0.8 * static_cast<double>(bytes.size()) / 40000);

  const Result fromRaw = runQel({"decode", raw});
  const Result fromPcapng = runQel({"decode", recorded});
  EXPECT_EQ(fromPcapng.status, 0) << fromPcapng.err;
  EXPECT_EQ(fromPcapng.out, fromRaw.out);
  EXPECT_EQ(fromPcapng.err, fromRaw.err);
  EXPECT_FALSE(fromRaw.out.empty());

  // --time puts the packet's time before each line, rising.
  const Result timed = runQel({"decode", "--time", recorded});
  // The timed output is walked beside the plain one: with the time and its space cut off, each
  // line must equal its plain partner.
  std::istringstream lines(timed.out);
  std::string line;
  double previous = 0;
  size_t count = 0;
  std::istringstream plain(fromRaw.out);
  std::string plainLine;
  while (std::getline(lines, line) && std::getline(plain, plainLine)) {
    const size_t space = line.find(' ');
    const double time = std::stod(line.substr(0, space));
    EXPECT_GE(time, previous);
    // The Python times were rounded to microseconds when printed, hence the tolerance of one.
    EXPECT_GE(time, records.front().timestamp - 1e-6);
    EXPECT_EQ(line.substr(space + 1), plainLine);
    previous = time;
    ++count;
  }
  // The loop ends with the shorter output, so the count of newlines catches a timed output that
  // breaks off early.
  EXPECT_EQ(count, static_cast<size_t>(std::count(fromRaw.out.begin(), fromRaw.out.end(), '\n')));
}

// A pseudo-terminal pair for record to open by name: what a test writes to master arrives as input
// on the slave side. The object owns both descriptors. It keeps slave open itself, so the line
// does not hang up before record opens it or after record closes it.
struct Terminal {
  Terminal() {
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    name = ttyname(slave);
    // Raw mode passes bytes unchanged. In the default mode the line would echo and wait for a
    // newline, and the 03 that ToUnitRecordsBothDirectionsInTimeOrder sends would act as the
    // interrupt character instead of arriving as data.
    termios tty{};
    tcgetattr(slave, &tty);
    cfmakeraw(&tty);
    tcsetattr(slave, TCSANOW, &tty);
  }
  ~Terminal() {
    close(master);
    close(slave);
  }
  int master = -1;
  int slave = -1;
  std::string name;
};

// --to-unit: the unit's line and the tap on the host's, one file, each
// packet with its direction, in the order they were written.
TEST(Pcapng, ToUnitRecordsBothDirectionsInTimeOrder) {
#ifdef NORVAK_QEL_TEST_EMULATOR_WITHOUT_THREADS
  GTEST_SKIP() << "the emulator hangs in a program that starts a thread, as the tap does";
#endif
  Terminal unit;
  Terminal host;
  const std::string path = pathFor("tapped.pcapng");
  Child child = subprocess::start(
      qelPath, {"record", "--device", unit.name, "--to-unit", host.name, "--seconds", "1.5", path});
  close(child.in);
  // Gives record time to open both terminals. With four writes 0.1 s apart the sending ends about
  // 0.7 s after the start, well inside the 1.5 s it records.
  usleep(300000);
  // The descriptor also tells the expected direction below: the unit's master means inbound, the
  // host's outbound. The pair of zero bytes is built by count, since a literal would end at its
  // first zero.
  const std::vector<std::pair<int, std::string>> writes = {
      {unit.master, std::string("\xEE\x16\x01")},
      {host.master, std::string("\xEB\x90\x25")},
      {unit.master, std::string("\x02\x03")},
      {host.master, std::string(2, '\0')}};
  for (const auto &[fd, bytes] : writes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The pause keeps the writes apart as four packets. It is ten times the 10 ms that the gather
    // tests take as the default window, and it makes the strict order of timestamps certain to be
    // visible in microseconds.
    usleep(100000);
  }
  const Result rest = subprocess::finish(child);
  EXPECT_EQ(rest.status, 0) << rest.err;
  const std::vector<Record> records = readWithPython(path);
  ASSERT_EQ(records.size(), writes.size());
  for (size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(records[i].direction, writes[i].first == unit.master ? "inbound" : "outbound");
    EXPECT_EQ(records[i].data, writes[i].second);
    if (i > 0) {
      EXPECT_GT(records[i].timestamp, records[i - 1].timestamp);
    }
  }
}

// What the child says first on standard error: record says "recording"
// once nothing sent can be missed.
std::string firstErrorLine(Child &child) {
  // One byte a read, so nothing after the newline is taken from the pipe and subprocess::finish
  // can still collect it; ByteLimit looks for the closing summary there. The reads have no time
  // limit. If the child closes its standard error first, the text so far is returned without a
  // newline.
  std::string said;
  char ch = 0;
  while (said.find('\n') == std::string::npos && read(child.err, &ch, 1) == 1) {
    said += ch;
  }
  return said;
}

// The bounds of a recording of 60 bytes sent at least 1 ms apart. fewest is kept low because a
// busy machine may hand several bytes to one read: even with --gather 0 only 15 packets are asked
// for, not 60. The upper bound is worked out in the test from the time the writes really took.
struct GatherCase {
  const char *name;
  std::vector<std::string> args;
  int window;     // milliseconds; 0: a packet a read
  size_t fewest;  // packets
  // GoogleTest finds this by the argument's type and prints the case by name; without it a failure
  // would show the struct's raw bytes.
  friend void PrintTo(const GatherCase &c, std::ostream *os) { *os << c.name; }
};

class Gather : public ::testing::TestWithParam<GatherCase> {};

// A line that brings a byte a read: the reads within the window of a
// packet's first byte join it, stamped with that byte's time; --gather 0
// keeps a packet a read.
TEST_P(Gather, JoinsTheReadsOfAWindow) {
  const GatherCase &c = GetParam();
  Terminal unit;
  const std::string path = pathFor(std::string("gather_") + c.name + ".pcapng");
  const std::string bytes = telemetryBytes(304, 4).substr(0, 60);
  std::vector<std::string> args = {"record", "--device", unit.name, "--bytes",
                                   std::to_string(bytes.size())};
  // The case's options go between the fixed ones and the path, which stays last.
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.push_back(path);
  Child child = subprocess::start(qelPath, args);
  close(child.in);
  // Waiting for this line instead of sleeping matters twice: no early byte is lost, and the clock
  // read below comes just before the first write.
  const std::string said = firstErrorLine(child);
  ASSERT_NE(said.find("recording"), std::string::npos) << said;
  // The system clock, since it is compared with the capture's epoch timestamps; the steady clock
  // below measures only how long the writing took.
  const double before = static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count()) /
                        1e6;
  const auto begun = std::chrono::steady_clock::now();
  for (char byte : bytes) {
    ASSERT_EQ(write(unit.master, &byte, 1), 1);
    usleep(1000);
  }
  const double writing = secondsSince(begun);
  const Result rest = subprocess::finish(child);
  EXPECT_EQ(rest.status, 0) << rest.err;
  const std::vector<Record> records = readWithPython(path);
  EXPECT_EQ(joined(records, "inbound"), bytes);
  EXPECT_GE(records.size(), c.fewest);
  // With 60 writes taking 90 ms, a 10 ms window allows 90 / 10 + 2 = 11 packets. The 2 covers a
  // started window at each end.
  if (c.window > 0) {
    // A window a packet, however long the writes took.
    EXPECT_LE(static_cast<double>(records.size()), writing * 1000 / c.window + 2);
    ASSERT_FALSE(records.empty());
    // The first byte's time, not the time its packet was written.
    EXPECT_GE(records.front().timestamp, before - 0.001);
    // Half the window, in seconds: 5 ms for a window of 10, 20 ms for 40. A packet stamped when
    // its window closed would be a full window late and fail. The millisecond allowed below the
    // start covers rounding.
    EXPECT_LT(records.front().timestamp, before + c.window / 2000.0);
  }
}

// 60 bytes a millisecond or more apart.
INSTANTIATE_TEST_SUITE_P(Spans, Gather,
                         ::testing::Values(GatherCase{"TenMillisecondsUnlessGiven", {}, 10, 2},
                                           GatherCase{
                                               "FortyMilliseconds", {"--gather", "40"}, 40, 2},
                                           GatherCase{"PacketARead", {"--gather", "0"}, 0, 15}),
                         CaseName());

// Reads a terminal until `bytes` arrived; the seconds from the first to the
// last.
std::pair<std::string, double> readPlayed(const std::string &path, size_t bytes) {
  // O_NOCTTY keeps the replay's terminal from becoming the controlling terminal of the test
  // program.
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY);
  EXPECT_GE(fd, 0);
  std::string got;
  std::chrono::steady_clock::time_point first;
  char buffer[4096];
  while (got.size() < bytes) {
    pollfd p = {fd, POLLIN, 0};
    // Ten seconds without a byte end the wait, so a replay that stalls yields a short result that
    // the caller's comparison reports, not a test that hangs.
    if (poll(&p, 1, 10000) <= 0) {
      break;
    }
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    // Timing starts when the first read returns, which leaves the child's start out of the
    // measure. If one read brings everything, the result is close to zero.
    if (got.empty()) {
      first = std::chrono::steady_clock::now();
    }
    got.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return {got, got.empty() ? 0 : secondsSince(first)};
}

// seconds covers the gaps between bytes, not the number of bytes. At --rate 10 the five inbound
// bytes have four gaps, so 0.4 s; by timestamps the first and last packets lie 1.2 s apart.
struct TimedReplayCase {
  const char *name;
  std::vector<std::string> args;
  double seconds;  // from the first byte to the last
  friend void PrintTo(const TimedReplayCase &c, std::ostream *os) { *os << c.name; }
};

class TimedReplay : public ::testing::TestWithParam<TimedReplayCase> {};

// Three inbound packets 0.6 s apart and an outbound one, which is not
// played: at their timestamps, or at --rate when given.
TEST_P(TimedReplay, PlaysTheInboundPackets) {
  const TimedReplayCase &c = GetParam();
  const uint64_t t0 = 1700000000000000ULL;
  // The outbound packet sits between two inbound ones, so playing it would show up as foreign
  // bytes in the middle of the result. The data 44 00 is given with its length because a plain
  // literal would stop at the zero.
  const std::string path = writeFile(std::string("timed_") + c.name + ".pcapng",
                                     kSection + interfaceBlock(147) + packetBlock(t0, "\xEE\x19") +
                                         packetBlock(t0 + 300000, "host", 2) +
                                         packetBlock(t0 + 600000, std::string("\x44\x00", 2)) +
                                         packetBlock(t0 + 1200000, "\x4B"));
  std::vector<std::string> args = c.args;
  args.push_back(path);
  Played replay(args);
  const auto [got, seconds] = readPlayed(replay.terminal, 5);
  EXPECT_EQ(got, std::string("\xEE\x19\x44\x00\x4B", 5));
  // For 1.2 s these bounds are 1.06 and 1.61 s, for 0.4 s they are 0.34 and 0.57 s. The two ranges
  // do not overlap, so a replay that ignored --rate, or used it unasked, fails.
  EXPECT_GT(seconds, c.seconds * 0.9 - 0.02);
  EXPECT_LT(seconds, c.seconds * 1.3 + 0.05);
  EXPECT_EQ(subprocess::finish(replay.child).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Paces, TimedReplay,
                         ::testing::Values(TimedReplayCase{"Timestamps", {}, 1.2},
                                           TimedReplayCase{"Rate", {"--rate", "10"}, 0.4}),
                         CaseName());

// A loopback socket bound to a port the system chose.
struct Listener {
  Listener() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    // The port field stays zero, which asks the system to pick a free port; getsockname then tells
    // which one it picked.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), size), 0);
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size), 0);
    port = std::to_string(ntohs(address.sin_port));
    // Asks for 4 MiB of receive buffer, since Datagrams lets qel run to its end before it reads
    // the first datagram, and until then they wait in the kernel.
    const int big = 1 << 22;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  }
  // The object owns the socket. A test that closes fd itself must set it to -1, or this would
  // close whatever descriptor has been given that number since.
  ~Listener() { close(fd); }
  // The datagrams that come until none has for `quietMs`.
  std::vector<std::string> receive(int quietMs) const {
    std::vector<std::string> datagrams;
    // 65,536 bytes exceed the largest UDP payload over IPv4, 65,507, so recv cuts no datagram
    // short.
    std::string buffer(1 << 16, '\0');
    pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, quietMs) > 0) {
      const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
      datagrams.push_back(buffer.substr(0, static_cast<size_t>(n)));
    }
    return datagrams;
  }
  int fd = -1;
  std::string port;
};

// The words PORT and FILE in args are placeholders: the port is known only once the test has bound
// its socket, and the file is written only when the test runs.
struct DatagramCase {
  const char *name;
  std::string file;  // its bytes
  std::vector<std::string> args;
  std::vector<std::string> datagrams;
  friend void PrintTo(const DatagramCase &c, std::ostream *os) { *os << c.name; }
};

class Datagrams : public ::testing::TestWithParam<DatagramCase> {};

TEST_P(Datagrams, ArriveWhole) {
  const DatagramCase &c = GetParam();
  // Bound before qel starts, so what it sends is queued even though nobody reads until it has
  // ended.
  Listener listener;
  std::vector<std::string> args = c.args;
  for (std::string &arg : args) {
    if (arg == "PORT") {
      arg = "127.0.0.1:" + listener.port;
    } else if (arg == "FILE") {
      arg = writeFile(std::string("datagrams_") + c.name, c.file);
    }
  }
  // - reads the capture from standard input.
  const bool fromStdin = args.back() == "-";
  const Result result = subprocess::run(qelPath, args, fromStdin ? c.file : "");
  EXPECT_EQ(result.status, 0) << result.err;
  // Comparing lists checks the borders as well as the bytes: two datagrams merged, or one split,
  // would fail even with the same content. Half a second of silence counts as the end.
  EXPECT_EQ(listener.receive(500), c.datagrams);
}

// The encoded frame ends in the low byte of its sum: EB + 90 + 25 = 1A0, so A0. Raw files are cut
// by --chunk, 250 bytes into 100, 100 and 50, while a pcapng keeps its packets, so 3,000 bytes go
// out as one datagram and the outbound packet is left out.
INSTANTIATE_TEST_SUITE_P(
    Udp, Datagrams,
    ::testing::Values(DatagramCase{"EncodeOneFrame",
                                   "",
                                   {"encode", "--udp", "PORT", "zoom-stop"},
                                   {std::string("\xEB\x90\x25\0\0\0\0\0\0\0\0\0\0\0\0\xA0", 16)}},
                      DatagramCase{"ReplayPcapngPackets",
                                   kSection + interfaceBlock(147) + packetBlock(kT, "abc") +
                                       packetBlock(kT + 1000, "to unit", 2) +
                                       packetBlock(kT + 2000, std::string(3000, 'x')) +
                                       packetBlock(kT + 3000, "d"),
                                   {"replay", "--udp", "PORT", "FILE"},
                                   {"abc", std::string(3000, 'x'), "d"}},
                      DatagramCase{
                          "ReplayRawInChunks",
                          std::string(250, 'r'),
                          {"replay", "--udp", "PORT", "--chunk", "100", "--rate", "100000", "FILE"},
                          {std::string(100, 'r'), std::string(100, 'r'), std::string(50, 'r')}},
                      DatagramCase{"ReplayRawFromStandardInput",
                                   std::string(150, 's'),
                                   {"replay", "--udp", "PORT", "--chunk", "100", "-"},
                                   {std::string(100, 's'), std::string(50, 's')}},
                      DatagramCase{"ReplayPcapngFromStandardInput",
                                   kSection + interfaceBlock(147) + packetBlock(kT, "ab") +
                                       packetBlock(kT + 1000, "cde"),
                                   {"replay", "--udp", "PORT", "-"},
                                   {"ab", "cde"}}),
    CaseName());

// The bytes that arrive on `fd` within `seconds` of the first, and the
// seconds from the first to the last; `upTo` ends the count early.
std::pair<size_t, double> countFor(int fd, double seconds, size_t upTo) {
  size_t got = 0;
  std::chrono::steady_clock::time_point first;
  std::chrono::steady_clock::time_point last;
  std::string buffer(1 << 16, '\0');
  // Until the first byte there is no deadline here, only the poll's limit of 10 s. After it the
  // polls last 50 ms at most, so the end of the watch is noticed soon even when the line is quiet.
  while (got < upTo && (got == 0 || secondsSince(first) < seconds)) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, got == 0 ? 10000 : 50) <= 0) {
      if (got == 0) {
        break;
      }
      continue;
    }
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n <= 0) {
      break;
    }
    // Taken only when data came, so the quiet time at the end of a watch is not counted in the
    // duration.
    last = std::chrono::steady_clock::now();
    if (got == 0) {
      first = last;
    }
    got += static_cast<size_t>(n);
  }
  return {got, got == 0 ? 0 : std::chrono::duration<double>(last - first).count()};
}

// bytes chooses the kind of case: zero means --loop, judged by perSecond and pass, and another
// value means --repeat, judged by bytes and seconds. The fields of the other kind are left at
// zero.
struct WrapCase {
  const char *name;
  std::string file;  // its bytes; a pcapng when it starts as one
  bool udp;          // to a loopback port, else to --pty
  std::vector<std::string> args;
  size_t bytes;      // --repeat: all it plays; --loop: 0, watched for a second
  double seconds;    // --repeat: from the first byte to the last
  double perSecond;  // --loop: the pace, bytes a second
  size_t pass;       // --loop: the bytes of a pass
  friend void PrintTo(const WrapCase &c, std::ostream *os) { *os << c.name; }
};

class Wraps : public ::testing::TestWithParam<WrapCase> {};

// Each pass of --loop and --repeat keeps the pace, its last piece costing
// its time as any other: a short capture looped does not flood the reader.
TEST_P(Wraps, KeepThePace) {
  const WrapCase &c = GetParam();
  Listener listener;
  std::vector<std::string> args = c.args;
  args.push_back(writeFile(std::string("wrap_") + c.name, c.file));
  Child child;
  int fd = listener.fd;
  if (c.udp) {
    // On UDP the options are put together here, since Played adds its own replay --pty and reads
    // the terminal's name.
    args.insert(args.begin(), {"replay", "--udp", listener.port});
    child = subprocess::start(qelPath, args);
    close(child.in);
  } else {
    const Played played(args);
    ASSERT_FALSE(played.terminal.empty());
    // The child is copied out because played ends with this block, while the signal and the wait
    // below still need it.
    child = played.child;
    fd = open(played.terminal.c_str(), O_RDONLY | O_NOCTTY);
    ASSERT_GE(fd, 0);
  }
  const bool loop = c.bytes == 0;
  const double watch = loop ? 1.0 : 30.0;
  // A loop has no last byte, so its count is left without a limit and the one-second watch ends
  // it. A repeat ends at its byte count, with 30 s as the outer limit.
  const auto [got, seconds] = countFor(fd, watch, loop ? SIZE_MAX : c.bytes);
  if (loop) {
    // A pass at most besides what the pace allows.
    EXPECT_LT(static_cast<double>(got), c.perSecond * watch * 1.5 + static_cast<double>(c.pass))
        << "bytes in a second";
    EXPECT_GT(static_cast<double>(got), c.perSecond * watch * 0.5) << "bytes in a second";
    // A loop does not end by itself, so it is interrupted; the check at the end expects status 0
    // from it just as from a finished repeat.
    subprocess::sendSignal(child, SIGINT);
  } else {
    EXPECT_EQ(got, c.bytes);
    EXPECT_GT(seconds, c.seconds * 0.9) << "from the first byte to the last";
    EXPECT_LT(seconds, c.seconds * 1.5 + 0.2) << "from the first byte to the last";
  }
  // On UDP fd belongs to listener, whose destructor closes it; only the terminal opened above is
  // closed here.
  if (!c.udp) {
    close(fd);
  }
  EXPECT_EQ(subprocess::finish(child).status, 0);
}

// Two packets 0.1 s apart: a pass of 0.2 s; one packet: its bytes at the
// line's pace.
const std::string kTwoPackets =
    kSection + interfaceBlock(147) + packetBlock(kT, "0123456789") + packetBlock(kT + 100000, "ab");
const std::string kOnePacket = kSection + interfaceBlock(147) + packetBlock(kT, "0123456789");

// Two packets make a 0.2 s pass of 12 bytes, so 60 bytes a second; three passes put the last
// packet at 0.2 + 0.2 + 0.1 = 0.5 s. At 9600 baud a byte takes ten bits with its start and stop
// bits, which gives 960 a second. 150 raw bytes at 500 a second have 149 gaps, about 0.3 s.
INSTANTIATE_TEST_SUITE_P(
    Replay, Wraps,
    ::testing::Values(
        WrapCase{"UdpRawLoop",
                 std::string(100, 'r'),
                 true,
                 {"--rate", "1000", "--loop"},
                 0,
                 0,
                 1000,
                 100},
        WrapCase{"UdpPcapngLoop", kTwoPackets, true, {"--loop"}, 0, 0, 12 / 0.2, 12},
        WrapCase{
            "PtyOnePacketLoop", kOnePacket, false, {"--baud", "9600", "--loop"}, 0, 0, 960, 10},
        WrapCase{"PtyPcapngRepeat", kTwoPackets, false, {"--repeat", "3"}, 36, 0.5, 0, 0},
        WrapCase{"PtyRawRepeat",
                 std::string(50, 'p'),
                 false,
                 {"--rate", "500", "--repeat", "3"},
                 150,
                 149 / 500.0,
                 0,
                 0}),
    CaseName());

// Datagrams of every size up to the largest over IPv4, each a packet, whole.
TEST(Pcapng, UdpRecordingKeepsEveryDatagram) {
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  const int big = 1 << 20;
  setsockopt(sender, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  // Used only to find a free port: it is closed at once so that record can bind the same number.
  // Setting fd to -1 keeps the destructor from closing a descriptor that the child's pipes may
  // have reused.
  Listener probe;
  const std::string port = probe.port;
  close(probe.fd);
  probe.fd = -1;
  const std::string path = pathFor("udp.pcapng");
  // 65,507 is 65,535 less 20 bytes of IP header and 8 of UDP header. The small sizes between large
  // ones would show a buffer's length or old content leaking from one packet into the next.
  const std::vector<size_t> sizes = {65507, 1, 4097, 40000, 32};
  size_t total = 0;
  for (size_t size : sizes) {
    total += size;
  }
  // The total is 109,637 bytes, reached exactly by the last datagram of 32, which ends the
  // recording. A datagram lost on the way would leave the count short, hence the wait for the
  // child's bind and the pauses between sends.
  Child child = subprocess::start(
      qelPath, {"record", "--udp", "localhost:" + port, "--bytes", std::to_string(total), path});
  close(child.in);
  usleep(300000);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  const std::string bytes = telemetryBytes(302, 6000);
  ASSERT_GE(bytes.size(), total);
  size_t at = 0;
  for (size_t size : sizes) {
    ASSERT_EQ(
        sendto(sender, bytes.data() + at, size, 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
        static_cast<ssize_t>(size));
    at += size;
    usleep(50000);
  }
  close(sender);
  const Result rest = subprocess::finish(child);
  EXPECT_EQ(rest.status, 0) << rest.err;
  const std::vector<Record> records = readWithPython(path);
  ASSERT_EQ(records.size(), sizes.size());
  at = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(records[i].data, bytes.substr(at, sizes[i])) << "datagram " << i;
    at += sizes[i];
  }
}

// Each packet's captured and original lengths, read from the file's own
// blocks.
std::vector<std::pair<uint32_t, uint32_t>> packetLengths(const std::string &file) {
  // Little-endian: the highest byte, at + 3, is taken first and shifted up by the later ones. 34
  // 00 00 00 gives 52.
  const auto u32 = [&](size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
      value = value << 8 | static_cast<uint8_t>(file[at + static_cast<size_t>(i)]);
    }
    return value;
  };
  std::vector<std::pair<uint32_t, uint32_t>> lengths;
  // Each step adds the block's own length, found at its fifth byte. In a packet block the 8 bytes
  // of type and length, then interface and time with 12, put the captured length at 20 and the
  // original at 24.
  for (size_t at = 0; at + 12 <= file.size(); at += u32(at + 4)) {
    if (u32(at) == 6) {
      lengths.emplace_back(u32(at + 20), u32(at + 24));
    }
    // A length of zero would keep the loop on the same block for good.
    if (u32(at + 4) == 0) {
      break;
    }
  }
  return lengths;
}

// Each case sends one datagram more than should be recorded, so the test also sees that record
// stops. With datagrams of 1,024 and a limit of 1,500, the first leaves the count below the limit,
// the second brings it to 2,048 and ends it, and the third must not appear.
struct ByteLimitCase {
  const char *name;
  const char *file;
  size_t datagram;  // the size of each datagram sent
  size_t sent;      // how many
  size_t limit;     // --bytes
  size_t recorded;  // what the file holds
  friend void PrintTo(const ByteLimitCase &c, std::ostream *os) { *os << c.name; }
};

class ByteLimit : public ::testing::TestWithParam<ByteLimitCase> {};

// --udp --bytes N keeps the datagram that reaches N whole, its original
// length that of its bytes, and stops after it.
TEST_P(ByteLimit, KeepsTheLastDatagramWhole) {
  const ByteLimitCase &c = GetParam();
  const std::string path = pathFor(c.file);
  Listener probe;
  const std::string port = probe.port;
  close(probe.fd);
  probe.fd = -1;
  Child child = subprocess::start(
      qelPath, {"record", "--udp", port, "--bytes", std::to_string(c.limit), path});
  close(child.in);
  // The socket must be open before the first send, because a datagram to an unbound port is simply
  // lost.
  const std::string said = firstErrorLine(child);
  ASSERT_NE(said.find("recording"), std::string::npos) << said;
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  const std::string bytes = telemetryBytes(303, 200);
  ASSERT_GE(bytes.size(), c.datagram * c.sent);
  for (size_t i = 0; i < c.sent; ++i) {
    // The result is not checked: the last datagram goes out after the limit has been reached, when
    // record may already have closed its socket.
    sendto(sender, bytes.data() + i * c.datagram, c.datagram, 0, reinterpret_cast<sockaddr *>(&to),
           sizeof to);
    usleep(20000);
  }
  close(sender);
  const Result rest = subprocess::finish(child);
  EXPECT_EQ(rest.status, 0) << rest.err;
  EXPECT_NE(rest.err.find("recorded " + std::to_string(c.recorded) + " bytes"), std::string::npos)
      << rest.err;
  const std::string file = readFile(path);
  // The case's file name tells how to check: a raw file must hold just the first recorded bytes, a
  // pcapng has its blocks examined for whole datagrams.
  if (std::string(c.file).find(".pcapng") == std::string::npos) {
    EXPECT_EQ(file, bytes.substr(0, c.recorded));
    return;
  }
  const std::vector<std::pair<uint32_t, uint32_t>> lengths = packetLengths(file);
  ASSERT_EQ(lengths.size(), c.recorded / c.datagram);
  for (const auto &[captured, original] : lengths) {
    EXPECT_EQ(captured, c.datagram);
    EXPECT_EQ(original, c.datagram);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Udp, ByteLimit,
    ::testing::Values(ByteLimitCase{"CrossingPcapng", "limit_crossing.pcapng", 1024, 2, 1000, 1024},
                      ByteLimitCase{"CrossingRaw", "limit_crossing.bin", 1024, 3, 1500, 2048},
                      ByteLimitCase{"Exact", "limit_exact.bin", 100, 3, 200, 200}),
    CaseName());

struct CorruptCase {
  const char *name;
  std::string bytes;
  std::vector<std::string> mentions;
  friend void PrintTo(const CorruptCase &c, std::ostream *os) { *os << c.name; }
};

class Corrupt : public ::testing::TestWithParam<CorruptCase> {};

// Decode and replay both stop with the offset of the block at fault and what
// was wrong with it; decode first prints the frames before it.
TEST_P(Corrupt, IsReportedWithTheBlockOffset) {
  const CorruptCase &c = GetParam();
  const std::string path = writeFile(std::string("corrupt_") + c.name + ".pcapng", c.bytes);
  // Played is not used for the replay, since it expects a terminal's name as the first line; here
  // the run must end by itself without naming one.
  for (const std::vector<std::string> &args : {std::vector<std::string>{"decode", path},
                                               std::vector<std::string>{"replay", "--pty", path}}) {
    const Result result = runQel(args);
    EXPECT_EQ(result.status, 1) << args[0] << ": " << result.err;
    for (const std::string &mention : c.mentions) {
      EXPECT_NE(result.err.find(mention), std::string::npos) << args[0] << ": " << result.err;
    }
    EXPECT_EQ(result.out.find("/dev/"), std::string::npos) << "replay began: " << result.out;
  }
}

const std::string kGood = kSection + interfaceBlock(147);  // 28 + 20 bytes

// Offsets follow from the sizes: the interface block starts at 28, after the section, and the
// first block after kGood at 48. The cuts are measured too. A packet of 8 bytes makes a block of
// 52, cut here to 30. One of 2 bytes makes a block of 48, whose last 4, the repeated length, are
// replaced by 99. Flags of 3 are neither 1, inbound, nor 2, outbound.
INSTANTIATE_TEST_SUITE_P(
    Files, Corrupt,
    ::testing::Values(
        CorruptCase{"Ethernet",
                    kSection + interfaceBlock(1) + packetBlock(kT, "x"),
                    {"offset 28", "link type 1", "LINKTYPE_ETHERNET", "147"}},
        CorruptCase{"User5", kSection + interfaceBlock(152), {"offset 28", "LINKTYPE_USER5"}},
        CorruptCase{"TruncatedHeader", kGood + le(6, 3), {"offset 48", "truncated", "3 of"}},
        CorruptCase{"TruncatedPacket",
                    kGood + packetBlock(kT, "abcdefgh").substr(0, 30),
                    {"offset 48", "truncated", "30 of the block's"}},
        CorruptCase{"TrailerDiffers",
                    kGood + packetBlock(kT, "ab").substr(0, 44) + le(99, 4),
                    {"offset 48", "at its end"}},
        CorruptCase{"OddLength", kGood + le(6, 4) + le(13, 4), {"offset 48", "block length 13"}},
        CorruptCase{"CapturedPastEnd",
                    kGood + block(6, le(0, 4) + le(0, 4) + le(0, 4) + le(500, 4) + le(500, 4)),
                    {"offset 48", "500 bytes runs past"}},
        CorruptCase{"NoDirection", kGood + packetBlock(kT, "ab", 3), {"offset 48", "direction"}},
        CorruptCase{"NoInterface", kSection + packetBlock(kT, "ab"), {"offset 28", "interface 0"}},
        CorruptCase{"NoByteOrder",
                    block(0x0A0D0D0A, le(0x11223344, 4) + le(0, 12)),
                    {"offset 0", "byte-order"}},
        CorruptCase{
            "SimplePacket", kGood + block(3, le(2, 4) + "ab"), {"offset 48", "simple packet"}}),
    CaseName());

// A pcapng that begins well decodes up to its fault: frames, then the error,
// then the summary.
TEST(Pcapng, DecodeGivesTheFramesBeforeAFault) {
  const std::string reply("\xEE\x19\x44\x00\x4B", 5);
  // The 5-byte reply is padded to 8, so its block takes 20 + 8 + 12 + 12 = 52 bytes and the bad
  // one begins at 48 + 52 = 100. That block claims 8 bytes, less than the 12 its type and two
  // lengths need.
  const std::string path =
      writeFile("fault_after_frame.pcapng", kGood + packetBlock(kT, reply) + le(6, 4) + le(8, 4));
  const Result result = runQel({"decode", path});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "0 reply EE 19 44 00 4B\n");
  EXPECT_NE(result.err.find("offset 100"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("1 reply frames"), std::string::npos) << result.err;
}

// The host's direction: a pcapng's outbound packets among the unit's, in
// the order of the packets that complete them, and a raw capture of the
// host's line with --commands. Each command is printed with the qel encode
// words that rebuild it and its departures; damaged ones are counted.
const std::string kNet("\xEB\x90\x03\x01\x02\x03\x06", 7);
// The third byte is the payload's length and the last the sum of the payload alone: 1 + 2 + 3 = 6.
const std::string kNetHex = "EB 90 03 01 02 03 06";
// A message that carries the set-angle frame: a command frame read as a
// network message would be the start of a 42-byte one.
const std::string kCarried = "\xEB\x90\x10" + kSetAngle + "\xAA";

std::string hexText(const std::string &bytes) {
  std::string text;
  for (char b : bytes) {
    char pair[4];
    // Through uint8_t first: where char is signed, EB would widen to a negative number and print
    // as ffffffeb. The buffer holds two digits, the space and the closing zero.
    snprintf(pair, sizeof pair, "%02x ", static_cast<unsigned>(static_cast<uint8_t>(b)));
    text += pair;
  }
  return text + "\n";
}

// out must match the whole standard output, so it fixes the order of lines and the absence of
// others. err lists pieces that must each occur in standard error.
struct DirectionCase {
  const char *name;
  std::vector<std::string> args;
  std::string file;
  int status;
  std::string out;
  std::vector<std::string> err;
};

class HostDirection : public ::testing::TestWithParam<DirectionCase> {};

TEST_P(HostDirection, PrintsEachCommandAsItsEncodeWords) {
  const DirectionCase &c = GetParam();
  std::vector<std::string> args = {"decode"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.push_back(writeFile(std::string("direction_") + c.name, c.file));
  const Result result = runQel(args);
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_EQ(result.out, c.out);
  for (const std::string &says : c.err) {
    EXPECT_NE(result.err.find(says), std::string::npos) << says << " in " << result.err;
  }
}

// Offsets count bytes within one direction, so in kBoth the commands stand at 0, 16 and 48, with
// the damaged one at 32, and the replies at 0 and 5. In Commands, 54 bytes are 1 loose, 16 good,
// 16 damaged, 16 good and 5 unfinished; the 17 outside are the loose and the damaged ones. In
// NetMessages a length of 0A announces 10 + 4 = 14 bytes, of which 5 came.
INSTANTIATE_TEST_SUITE_P(
    Captures, HostDirection,
    ::testing::Values(
        DirectionCase{"Pcapng",
                      {},
                      kBoth,
                      0,
                      "0 to-unit command " + kSetAngleHex + " = set-angle 9000 -18000\n" +
                          "0 reply EE 19 44 00 4B\n5 reply EE 19 44 00 4B\n" +
                          "16 to-unit command " + kStrayHex + " = cmd 0x33 (byte 9 not zero)\n" +
                          "48 to-unit command " + kCmd33Hex + " = cmd 0x33\n",
                      {"2 reply frames",
                       "to the unit: 3 command frames, 0 network messages; damaged: 1; 64 bytes"}},
        DirectionCase{"PcapngTimed",
                      {"--time"},
                      kSection + interfaceBlock(147) + packetBlock(kT + 7, kReply) +
                          packetBlock(kT + 2000, kCmd33, 2),
                      0,
                      "1700000000.000007 0 reply EE 19 44 00 4B\n"
                      "1700000000.002000 0 to-unit command " +
                          kCmd33Hex + " = cmd 0x33\n",
                      {"1 reply frames", "to the unit: 1 command frame"}},
        DirectionCase{"UnitOnly",
                      {},
                      kSection + interfaceBlock(147) + packetBlock(kT, kReply),
                      0,
                      "0 reply EE 19 44 00 4B\n",
                      {"1 reply frames"}},
        DirectionCase{
            "Commands",
            {"--commands"},
            "\xEB" + kSetAngle + withBadSum(kCmd33) + kStray + kCmd33.substr(0, 5),
            0,
            "1 to-unit command " + kSetAngleHex + " = set-angle 9000 -18000\n" +
                "33 to-unit command " + kStrayHex + " = cmd 0x33 (byte 9 not zero)\n",
            {"dropped an unfinished command frame: 5 of 16 bytes from offset 49",
             "to the unit: 2 command frames, 0 network messages; damaged: 1; 54 bytes read, "
             "17 outside"}},
        DirectionCase{"CommandsHex",
                      {"--commands", "--hex"},
                      hexText(kCmd33 + kSetAngle),
                      0,
                      "0 to-unit command " + kCmd33Hex + " = cmd 0x33\n16 to-unit command " +
                          kSetAngleHex + " = set-angle 9000 -18000\n",
                      {"to the unit: 2 command frames, 0 network messages; damaged: 0"}},
        DirectionCase{"NetMessages",
                      {"--net-messages"},
                      kNet + withBadSum(kNet) + std::string("\xEB\x90\0\0", 4) + kCarried +
                          std::string("\xEB\x90\x0A\x01\x02", 5),
                      0,
                      "0 to-unit net-message " + kNetHex + " = net 010203\n" +
                          "14 to-unit net-message EB 90 00 00 = net ''\n" +
                          "18 to-unit net-message EB 90 10 " + kSetAngleHex +
                          " AA = net EB9026B0B92823000000000000000055\n",
                      {"dropped an unfinished network message: 5 of 14 bytes from offset 38",
                       "to the unit: 0 command frames, 3 network messages; damaged: 1; 43 bytes "
                       "read, 7 outside"}},
        DirectionCase{"NetMessagesHex",
                      {"--commands", "--net-messages", "--hex"},
                      hexText(kNet + kNet),
                      0,
                      "0 to-unit net-message " + kNetHex + " = net 010203\n7 to-unit net-message " +
                          kNetHex + " = net 010203\n",
                      {"to the unit: 0 command frames, 2 network messages; damaged: 0"}},
        // A pcapng's outbound packets are one stream, of messages here: the
        // one split over two packets completes in the second.
        DirectionCase{
            "NetMessagesOfAPcapng",
            {"--net-messages"},
            kSection + interfaceBlock(147) + packetBlock(kT, kNet.substr(0, 4), 2) +
                packetBlock(kT + 1000, kReply) +
                packetBlock(kT + 2000, kNet.substr(4) + kSetAngle, 2),
            0,
            "0 reply EE 19 44 00 4B\n0 to-unit net-message " + kNetHex + " = net 010203\n",
            {"1 reply frames", "dropped an unfinished network message: 16 of 42 bytes",
             "to the unit: 0 command frames, 1 network message; damaged: 0"}},
        DirectionCase{"CommandsOfAPcapng",
                      {"--commands"},
                      kBoth,
                      2,
                      "",
                      {"--commands reads a raw capture", "is a pcapng"}}),
    CaseName());

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Counted after InitGoogleTest, which removes its own flags from argv, so filters and the like
  // may be given beside the three paths: the qel program, the directory for files and the Python
  // module.
  if (argc == 4) {
    qeltool::qelPath = argv[1];
    qeltool::workDir = argv[2];
    qeltool::captureModule = argv[3];
  }
  // A write to a child that has already ended then fails with EPIPE, which a test can report,
  // instead of killing the whole test program.
  signal(SIGPIPE, SIG_IGN);
  return RUN_ALL_TESTS();
}
