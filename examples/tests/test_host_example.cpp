// SPDX-License-Identifier: MIT
// The C host example over a real link: the test plays the unit's side, on a
// loopback UDP socket and on a pseudo-terminal, receives the two commands and
// answers with telemetry that the example must print frame by frame. Also
// its command line: exact frame counts, the baud rates it accepts, and the
// arguments it must refuse before it touches any link.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "golden_frames.h"
#include "subprocess.h"
#include "telemetry_stream.h"
#include "test_support.h"

namespace {

std::string hostLoopPath;

struct Telemetry {
  telemetry::Stream stream;
  std::vector<std::string> lines;  // what the example must print, one per frame

  std::string printed(size_t frames) const {
    std::string all;
    for (size_t i = 0; i < frames; ++i) {
      all += lines[i];
    }
    return all;
  }
  std::string printed() const { return printed(lines.size()); }
};

Telemetry unitTelemetry(size_t frames, uint64_t seed = 31) {
  telemetry::StreamOptions options;
  options.frames = frames;
  options.noSyncInData = true;
  Telemetry t{telemetry::telemetryStream(seed, options), {}};
  for (const telemetry::Frame &frame : t.stream.frames) {
    t.lines.push_back(std::string(telemetry::kindName(frame.kind)) + " " + hex(frame.bytes) + "\n");
  }
  return t;
}

// The two commands the example sends, from the golden table.
std::string expectedCommands() {
  return hex(golden_set_angle_4500_m9000, sizeof golden_set_angle_4500_m9000) + " " +
         hex(golden_zoom_up_50, sizeof golden_zoom_up_50);
}

bool readable(int fd, int timeoutMs) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) > 0;
}

// The unit's end of a UDP link on 127.0.0.1: it learns the host's address
// from the commands and sends telemetry back there.
class UdpUnit {
 public:
  UdpUnit() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_GE(fd_, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
  }
  ~UdpUnit() { close(fd_); }
  UdpUnit(const UdpUnit &) = delete;
  UdpUnit &operator=(const UdpUnit &) = delete;

  std::string port() const { return std::to_string(port_); }

  // The hex of the two commands, each of which must come as one datagram.
  std::string receiveCommands() {
    std::string commands;
    for (int i = 0; i < 2; ++i) {
      if (!readable(fd_, 10000)) {
        ADD_FAILURE() << "no command arrived";
        return commands;
      }
      uint8_t datagram[64];
      socklen_t hostSize = sizeof host_;
      const ssize_t got = recvfrom(fd_, datagram, sizeof datagram, 0,
                                   reinterpret_cast<sockaddr *>(&host_), &hostSize);
      EXPECT_EQ(got, NORVAK_QEL_FRAME_SIZE);
      commands +=
          (i == 0 ? "" : " ") + hex(datagram, static_cast<size_t>(std::max<ssize_t>(got, 0)));
    }
    return commands;
  }

  void send(const uint8_t *bytes, size_t len) {
    EXPECT_EQ(sendto(fd_, bytes, len, 0, reinterpret_cast<const sockaddr *>(&host_), sizeof host_),
              static_cast<ssize_t>(len));
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  sockaddr_in host_{};
};

// The example on the unit's port, in the form qel takes a UDP peer.
subprocess::Child startUdp(UdpUnit &unit, std::vector<std::string> options) {
  options.push_back("--udp");
  options.push_back("127.0.0.1:" + unit.port());
  subprocess::Child child = subprocess::start(hostLoopPath, options);
  close(child.in);
  return child;
}

// What the example prints last: "N frames received" (1 frame singular),
// then how many of each kind, counted here from the first `frames` of the
// stream.
std::string receivedLine(const Telemetry &t, size_t frames) {
  size_t state = 0;
  size_t target = 0;
  size_t reply = 0;
  for (size_t i = 0; i < frames; ++i) {
    const telemetry::Kind kind = t.stream.frames[i].kind;
    ++(kind == telemetry::Kind::State ? state : kind == telemetry::Kind::Target ? target : reply);
  }
  return "host_loop: " + std::to_string(frames) + (frames == 1 ? " frame" : " frames") +
         " received: " + std::to_string(state) + " state, " + std::to_string(target) + " target, " +
         std::to_string(reply) + " reply\n";
}

TEST(HostExample, TalksToTheUnitOverUdp) {
  UdpUnit unit;
  const Telemetry t = unitTelemetry(120);
  subprocess::Child child =
      startUdp(unit, {"--frames", std::to_string(t.lines.size()), "--idle", "10"});
  EXPECT_EQ(unit.receiveCommands(), expectedCommands());

  // Datagrams of uneven sizes, so frames are split across them.
  const Bytes &bytes = t.stream.bytes;
  for (size_t at = 0, n = 0; at < bytes.size(); ++n) {
    const size_t len = std::min<size_t>(17 + (n * 37) % 200, bytes.size() - at);
    unit.send(bytes.data() + at, len);
    at += len;
  }
  const subprocess::Result result = subprocess::finish(child);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, t.printed());
}

// Datagrams far above any serial read, up to the largest IPv4 carries: every
// frame of each must come out. Each datagram waits for the frames it
// completes, so the host's socket buffer never overflows.
TEST(HostExample, TakesWholeDatagramsOfAnySize) {
  UdpUnit unit;
  const Telemetry t = unitTelemetry(4000, 77);
  const Bytes &bytes = t.stream.bytes;
  const std::vector<size_t> sizes = {2342, 65507, 256, 255, 511, 513, 9000, 40000};
  size_t total = 0;
  for (size_t size : sizes) {
    total += size;
  }
  ASSERT_GE(bytes.size(), total) << "the stream is too short for the datagrams";
  // The frames that end within the first `len` bytes.
  const auto framesIn = [&t](size_t len) {
    size_t n = 0;
    while (n < t.stream.frames.size() &&
           t.stream.frames[n].offset + t.stream.frames[n].bytes.size() <= len) {
      ++n;
    }
    return n;
  };
  subprocess::Child child =
      startUdp(unit, {"--frames", std::to_string(framesIn(total)), "--idle", "10"});
  EXPECT_EQ(unit.receiveCommands(), expectedCommands());

  std::string out;
  size_t at = 0;
  for (size_t size : sizes) {
    unit.send(bytes.data() + at, size);
    at += size;
    const size_t printed = static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
    out += subprocess::readLines(child, framesIn(at) - printed, 10000);
    ASSERT_EQ(out, t.printed(framesIn(at))) << "after a datagram of " << size << " bytes";
  }
  const subprocess::Result result = subprocess::finish(child);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
}

// An empty datagram is one the unit may send (a keep-alive, a flush): the
// example skips it and goes on with the frames of the datagrams after it.
TEST(HostExample, SkipsEmptyDatagrams) {
  UdpUnit unit;
  const Telemetry t = unitTelemetry(60, 41);
  subprocess::Child child =
      startUdp(unit, {"--frames", std::to_string(t.lines.size()), "--idle", "10"});
  EXPECT_EQ(unit.receiveCommands(), expectedCommands());
  const Bytes &bytes = t.stream.bytes;
  unit.send(nullptr, 0);
  for (size_t at = 0; at < bytes.size(); at += 300) {
    unit.send(bytes.data() + at, std::min<size_t>(300, bytes.size() - at));
    unit.send(nullptr, 0);
  }
  const subprocess::Result result = subprocess::finish(child);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, t.printed());
  EXPECT_EQ(result.err, receivedLine(t, t.lines.size()));
}

struct UdpFormCase {
  const char *name;
  std::vector<std::string> before;  // options and "--" before the link
  bool older;                       // `udp HOST PORT` instead of --udp
  const char *address;              // --udp's text before the port, "" for none
  friend void PrintTo(const UdpFormCase &c, std::ostream *os) { *os << c.name; }
};

class UdpForms : public ::testing::TestWithParam<UdpFormCase> {};

// Every spelling of the link the help names reaches the unit.
TEST_P(UdpForms, ReachTheUnit) {
  const UdpFormCase &c = GetParam();
  UdpUnit unit;
  const Telemetry t = unitTelemetry(5, 42);
  std::vector<std::string> args = c.before;
  if (c.older) {
    for (const std::string &arg : {std::string("udp"), std::string("127.0.0.1"), unit.port()}) {
      args.push_back(arg);
    }
  } else if (c.before.empty() || c.before.back() != "--") {
    args.push_back("--udp=" + std::string(c.address) + unit.port());
  }
  subprocess::Child child = subprocess::start(hostLoopPath, args);
  close(child.in);
  EXPECT_EQ(unit.receiveCommands(), expectedCommands());
  unit.send(t.stream.bytes.data(), t.stream.bytes.size());
  const subprocess::Result result = subprocess::finish(child);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, t.printed());
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, UdpForms,
    ::testing::Values(UdpFormCase{"PortAlone", {"--frames", "5"}, false, ""},
                      UdpFormCase{"HostAndPort", {"--frames=5", "--idle=10"}, false, "127.0.0.1:"},
                      UdpFormCase{"BracketedHost", {"--frames", "5"}, false, "[127.0.0.1]:"},
                      UdpFormCase{"Older", {"--frames", "5"}, true, ""},
                      UdpFormCase{"OlderAfterDashes", {"--frames", "5", "--"}, true, ""}),
    CaseName());

struct FramesCase {
  const char *name;
  size_t frames;  // given to --frames
  int status;
  friend void PrintTo(const FramesCase &c, std::ostream *os) { *os << c.name; }
};

class StopsAfter : public ::testing::TestWithParam<FramesCase> {};

// The telemetry comes in one datagram, so the count must stop the example in
// the middle of what it has read, not at the end of a read.
TEST_P(StopsAfter, ExactlyTheFramesAskedFor) {
  const FramesCase &c = GetParam();
  UdpUnit unit;
  const Telemetry t = unitTelemetry(120);
  subprocess::Child child = startUdp(unit, {"--frames", std::to_string(c.frames), "--idle", "1"});
  EXPECT_EQ(unit.receiveCommands(), expectedCommands());
  unit.send(t.stream.bytes.data(), t.stream.bytes.size());
  const subprocess::Result result = subprocess::finish(child);
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_EQ(result.out, t.printed(std::min(c.frames, t.lines.size())));
  EXPECT_EQ(result.err, receivedLine(t, std::min(c.frames, t.lines.size())));
}

INSTANTIATE_TEST_SUITE_P(Counts, StopsAfter,
                         ::testing::Values(FramesCase{"One", 1, 0}, FramesCase{"Five", 5, 0},
                                           FramesCase{"AllButOne", 119, 0},
                                           FramesCase{"All", 120, 0},
                                           FramesCase{"MoreThanCame", 121, 1}),
                         CaseName());

struct BadArgsCase {
  const char *name;
  std::vector<std::string> args;
  const char *mentions = "";  // what the first line of standard error names
  friend void PrintTo(const BadArgsCase &c, std::ostream *os) { *os << c.name; }
};

class RefusesCommandLine : public ::testing::TestWithParam<BadArgsCase> {};

// Refused with the usage status before any link is opened: the device named
// does not exist, so an attempt to open it would exit with 1 instead.
TEST_P(RefusesCommandLine, WithUsageStatus) {
  const subprocess::Result result = subprocess::run(hostLoopPath, GetParam().args);
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("usage: host_loop"), std::string::npos) << result.err;
  EXPECT_NE(result.err.substr(0, result.err.find('\n')).find(GetParam().mentions),
            std::string::npos)
      << result.err;
}

const char *const kNoDevice = "/nonexistent/tty";

INSTANTIATE_TEST_SUITE_P(
    Args, RefusesCommandLine,
    ::testing::Values(BadArgsCase{"FramesNotANumber", {"--frames", "abc", "serial", kNoDevice}},
                      BadArgsCase{"FramesTrailingText", {"--frames", "5x", "serial", kNoDevice}},
                      BadArgsCase{"FramesEmpty", {"--frames", "", "serial", kNoDevice}},
                      BadArgsCase{"FramesZero", {"--frames", "0", "serial", kNoDevice}},
                      BadArgsCase{"FramesNegative", {"--frames", "-3", "serial", kNoDevice}},
                      BadArgsCase{"FramesPlusSign", {"--frames", "+3", "serial", kNoDevice}},
                      BadArgsCase{"FramesOverflow",
                                  {"--frames", "99999999999999999999", "serial", kNoDevice}},
                      BadArgsCase{"FramesWithoutValue", {"serial", kNoDevice, "--frames"}},
                      BadArgsCase{"OptionWithoutValue", {"--frames"}},
                      BadArgsCase{"IdleNotANumber", {"--idle", "soon", "serial", kNoDevice}},
                      BadArgsCase{"IdleZero", {"--idle", "0", "serial", kNoDevice}},
                      BadArgsCase{"UnknownOption", {"--verbose", "1", "serial", kNoDevice}},
                      BadArgsCase{"BaudNotARate", {"serial", kNoDevice, "115201"}},
                      BadArgsCase{"BaudAboveRates", {"serial", kNoDevice, "1843200"}},
                      BadArgsCase{"BaudNotANumber", {"serial", kNoDevice, "fast"}},
                      BadArgsCase{"BaudOldRate", {"serial", kNoDevice, "4800"}},
                      BadArgsCase{"SerialTooManyArgs", {"serial", kNoDevice, "9600", "extra"}},
                      BadArgsCase{"UdpWithoutPort", {"udp", "127.0.0.1"}},
                      BadArgsCase{"UnknownLink", {"tcp", "127.0.0.1", "5000"}},
                      BadArgsCase{"NoLink", {}}),
    CaseName());

// The ports, the options qel shares with the example and their checks.
INSTANTIATE_TEST_SUITE_P(
    Links, RefusesCommandLine,
    ::testing::Values(
        BadArgsCase{
            "OlderPortAboveRange", {"udp", "127.0.0.1", "99999"}, "99999 is out of range 1..65535"},
        BadArgsCase{"OlderPortZero", {"udp", "127.0.0.1", "0"}, "0 is out of range 1..65535"},
        BadArgsCase{"OlderPortName", {"udp", "127.0.0.1", "http"}, "http is out of range 1..65535"},
        BadArgsCase{
            "PortAboveRange", {"--udp", "127.0.0.1:65536"}, "65536 is out of range 1..65535"},
        BadArgsCase{"PortAloneAboveRange", {"--udp", "99999"}, "99999 is out of range 1..65535"},
        BadArgsCase{"PortMissing", {"--udp", "127.0.0.1:"}, "port is missing"},
        BadArgsCase{"UdpEmpty", {"--udp", ""}, "--udp needs [HOST:]PORT"},
        BadArgsCase{"UdpHostEmpty", {"--udp", ":5000"}, "no HOST"},
        BadArgsCase{"UdpWithoutValue", {"--udp"}, "--udp needs a value"},
        BadArgsCase{"DeviceEmpty", {"--device", ""}, "--device needs the path"},
        BadArgsCase{"BaudWithoutDevice", {"--baud", "9600", "--udp", "5000"}, "give --device too"},
        BadArgsCase{"BaudNotARateOption",
                    {"--device", kNoDevice, "--baud", "4800"},
                    "'4800' is not one of 9600"},
        BadArgsCase{"TwoLinks", {"--device", kNoDevice, "--udp", "5000"}, "give one link"},
        BadArgsCase{
            "OptionAndOlderLink", {"--device", kNoDevice, "serial", kNoDevice}, "give one link"},
        BadArgsCase{"IdleAboveADay", {"--idle", "86401", "--device", kNoDevice}, "--idle"},
        BadArgsCase{"IdleNegative", {"--idle", "-1", "--device", kNoDevice}, "--idle"},
        BadArgsCase{"FramesEqualsEmpty", {"--frames=", "--device", kNoDevice}, "--frames"},
        BadArgsCase{"OptionAfterDashes", {"--", "--device", kNoDevice}, "--device"},
        BadArgsCase{"PrefixOfAnOption", {"--dev", kNoDevice}, "unknown option --dev"}),
    CaseName());

struct HelpCase {
  const char *name;
  std::vector<std::string> args;
  friend void PrintTo(const HelpCase &c, std::ostream *os) { *os << c.name; }
};

class Help : public ::testing::TestWithParam<HelpCase> {};

// The whole help on standard output, whatever else the line holds: every
// option, every rate, the exit statuses.
TEST_P(Help, PrintsEveryOption) {
  const subprocess::Result result = subprocess::run(hostLoopPath, GetParam().args);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  for (const char *text :
       {"usage: host_loop", "--device DEV", "--baud N", "--udp [HOST:]PORT", "--frames N",
        "--idle SECONDS", "--help", "9600, 19200, 38400, 57600, 115200 (default),",
        "230400, 460800, 921600", "serial DEV [BAUD]", "udp HOST PORT", "Exit status: 0"}) {
    EXPECT_NE(result.out.find(text), std::string::npos) << text << " in\n" << result.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Spellings, Help,
                         ::testing::Values(HelpCase{"Long", {"--help"}}, HelpCase{"Short", {"-h"}},
                                           HelpCase{"AfterOptions", {"--frames", "3", "--help"}},
                                           HelpCase{"BeforeALink",
                                                    {"--help", "--device", kNoDevice}}),
                         CaseName());

// A pseudo-terminal whose slave side starts raw, as a serial port would.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string name;

  Pty() {
    char path[256] = {};
    EXPECT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
    name = path;
    termios tty{};
    EXPECT_EQ(tcgetattr(slave, &tty), 0);
    cfmakeraw(&tty);
    EXPECT_EQ(tcsetattr(slave, TCSANOW, &tty), 0);
  }
  ~Pty() {
    close(master);
    close(slave);
  }
  Pty(const Pty &) = delete;
  Pty &operator=(const Pty &) = delete;

  std::string readCommands() {
    uint8_t commands[2 * NORVAK_QEL_FRAME_SIZE];
    size_t got = 0;
    while (got < sizeof commands) {
      if (!readable(master, 10000)) {
        ADD_FAILURE() << "no command arrived";
        break;
      }
      const ssize_t n = read(master, commands + got, sizeof commands - got);
      if (n <= 0) {
        ADD_FAILURE() << "the pseudo-terminal closed";
        break;
      }
      got += static_cast<size_t>(n);
    }
    return hex(commands, got);
  }
};

TEST(HostExample, TalksToTheUnitOverASerialLine) {
  Pty pty;
  const Telemetry t = unitTelemetry(120);
  subprocess::Child child =
      subprocess::start(hostLoopPath, {"--frames", std::to_string(t.lines.size()), "--idle", "10",
                                       "--device", pty.name, "--baud", "9600"});
  close(child.in);
  EXPECT_EQ(pty.readCommands(), expectedCommands());

  const Bytes &bytes = t.stream.bytes;
  ASSERT_EQ(write(pty.master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  const subprocess::Result result = subprocess::finish(child);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, t.printed());
}

struct BaudCase {
  const char *name;
  const char *baud;    // as given on the command line
  speed_t speed;       // what the line must then be set to
  bool older = false;  // `serial DEV [BAUD]` instead of --device and --baud
  friend void PrintTo(const BaudCase &c, std::ostream *os) { *os << c.name; }
};

class SetsTheLineTo : public ::testing::TestWithParam<BaudCase> {};

// The same rates as the qel tool. A pseudo-terminal keeps the speed the
// example sets, so the test reads it back once the commands have come.
TEST_P(SetsTheLineTo, TheBaudRateGiven) {
  const BaudCase &c = GetParam();
#ifdef NORVAK_QEL_TEST_UNDER_QEMU_USER
  // qemu-user's termios translation has no 921600 baud: the line reads back
  // as 0 there, whatever the example set.
  if (c.speed == B921600) {
    GTEST_SKIP() << "qemu-user does not carry 921600 baud";
  }
#endif
  Pty pty;
  std::vector<std::string> args = {"--frames", "1", "--idle", "10"};
  if (c.older) {
    args.insert(args.end(), {"serial", pty.name});
  } else {
    args.insert(args.end(), {"--device", pty.name});
  }
  if (c.baud[0] != '\0') {
    if (!c.older) {
      args.push_back("--baud");
    }
    args.push_back(c.baud);
  }
  subprocess::Child child = subprocess::start(hostLoopPath, args);
  close(child.in);
  EXPECT_EQ(pty.readCommands(), expectedCommands());
  termios tty{};
  ASSERT_EQ(tcgetattr(pty.slave, &tty), 0);
  EXPECT_EQ(cfgetospeed(&tty), c.speed);
  EXPECT_EQ(cfgetispeed(&tty), c.speed);
  const Telemetry t = unitTelemetry(1);
  ASSERT_EQ(write(pty.master, t.stream.bytes.data(), t.stream.bytes.size()),
            static_cast<ssize_t>(t.stream.bytes.size()));
  const subprocess::Result result = subprocess::finish(child);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, t.printed());
}

INSTANTIATE_TEST_SUITE_P(
    Rates, SetsTheLineTo,
    ::testing::Values(BaudCase{"Default", "", B115200}, BaudCase{"B9600", "9600", B9600},
                      BaudCase{"B19200", "19200", B19200}, BaudCase{"B38400", "38400", B38400},
                      BaudCase{"B57600", "57600", B57600}, BaudCase{"B115200", "115200", B115200},
                      BaudCase{"B230400", "230400", B230400},
                      BaudCase{"B460800", "460800", B460800},
                      BaudCase{"B921600", "921600", B921600},
                      BaudCase{"OlderDefault", "", B115200, true},
                      BaudCase{"OlderB57600", "57600", B57600, true}),
    CaseName());

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc == 2) {
    hostLoopPath = argv[1];
  }
  return RUN_ALL_TESTS();
}
