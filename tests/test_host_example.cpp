// The C host example over a real link: the test plays the unit's side, on a
// loopback UDP socket and on a pseudo-terminal, receives the two commands and
// answers with telemetry that the example must print frame by frame.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "subprocess.h"
#include "telemetry_stream.h"
#include "test_support.h"

namespace {

std::string hostLoopPath;

struct Telemetry {
  telemetry::Stream stream;
  std::string printed;  // what the example must print, line by line
};

// The seed is fixed, so both tests send the same bytes. Damaged frames and noise are in
// `stream.bytes` but not in `stream.frames`, so `printed` holds valid frames only.
Telemetry unitTelemetry() {
  telemetry::StreamOptions options;
  options.frames = 120;
  // Without 0xEE outside the sync position, neither noise nor a damaged frame can pose as the
  // start of a frame, which keeps `frames` the exact list to expect.
  options.noSyncInData = true;
  Telemetry t{telemetry::telemetryStream(31, options), ""};
  for (const telemetry::Frame &frame : t.stream.frames) {
    t.printed += std::string(telemetry::kindName(frame.kind)) + " " + hex(frame.bytes) + "\n";
  }
  return t;
}

// The two commands the example sends, built by the library.
std::string expectedCommands() {
  uint8_t frame[NORVAK_QEL_FRAME_SIZE];
  EXPECT_EQ(norvak_qelSetAngle(frame, 4500, -9000), 1);
  // Turned into text at once, because the zoom command below reuses the same buffer.
  std::string both = hex(frame, sizeof frame);
  norvak_qelZoomUp(frame, 50);
  return both + " " + hex(frame, sizeof frame);
}

// True also on a hangup or error, since poll reports those unasked; the caller's read then tells
// them apart from data.
bool readable(int fd, int timeoutMs) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) > 0;
}

TEST(HostExample, TalksToTheUnitOverUdp) {
  const int unit = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(unit, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so the system picks a free one; getsockname below reads it back for
  // the child's arguments. Binding before the child starts lets its first datagram queue even if
  // it comes early.
  ASSERT_EQ(bind(unit, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(getsockname(unit, reinterpret_cast<sockaddr *>(&address), &size), 0);

  const Telemetry t = unitTelemetry();
  subprocess::Child child = subprocess::start(
      hostLoopPath, {"--frames", std::to_string(t.stream.frames.size()), "--idle", "10", "udp",
                     "127.0.0.1", std::to_string(ntohs(address.sin_port))});
  close(child.in);

  std::string commands;
  sockaddr_in host{};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(readable(unit, 10000)) << "no command arrived";
    uint8_t datagram[64];
    // Reset each round because recvfrom overwrites it. The sender's address it stores in `host` is
    // where the telemetry goes.
    socklen_t hostSize = sizeof host;
    const ssize_t got = recvfrom(unit, datagram, sizeof datagram, 0,
                                 reinterpret_cast<sockaddr *>(&host), &hostSize);
    ASSERT_EQ(got, NORVAK_QEL_FRAME_SIZE);
    commands += (i == 0 ? "" : " ") + hex(datagram, NORVAK_QEL_FRAME_SIZE);
  }
  EXPECT_EQ(commands, expectedCommands());

  // Datagrams of uneven sizes, so frames are split across them.
  const Bytes &bytes = t.stream.bytes;
  for (size_t at = 0, n = 0; at < bytes.size(); ++n) {
    // Lengths run 17, 54, 91, 128, 165, 202, then 39, as 6 * 37 = 222 wraps to 22. The minimum
    // trims the last datagram to what is left.
    const size_t len = std::min<size_t>(17 + (n * 37) % 200, bytes.size() - at);
    ASSERT_EQ(
        sendto(unit, bytes.data() + at, len, 0, reinterpret_cast<sockaddr *>(&host), sizeof host),
        static_cast<ssize_t>(len));
    at += len;
  }
  const subprocess::Result result = subprocess::finish(child);
  close(unit);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, t.printed);
}

TEST(HostExample, TalksToTheUnitOverASerialLine) {
  int master = -1;
  int slave = -1;
  char name[256] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  termios tty{};
  ASSERT_EQ(tcgetattr(slave, &tty), 0);
  // A terminal in its default mode echoes input, translates line ends and acts on control bytes,
  // which would alter binary frames in both directions.
  cfmakeraw(&tty);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &tty), 0);

  const Telemetry t = unitTelemetry();
  subprocess::Child child = subprocess::start(
      hostLoopPath,
      {"--frames", std::to_string(t.stream.frames.size()), "--idle", "10", "serial", name, "9600"});
  close(child.in);

  uint8_t commands[2 * NORVAK_QEL_FRAME_SIZE];
  size_t got = 0;
  // A serial line keeps no message boundaries, so one read may return part of a command or pieces
  // of both.
  while (got < sizeof commands) {
    ASSERT_TRUE(readable(master, 10000)) << "no command arrived";
    const ssize_t n = read(master, commands + got, sizeof commands - got);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  EXPECT_EQ(hex(commands, sizeof commands), expectedCommands());

  const Bytes &bytes = t.stream.bytes;
  ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  const subprocess::Result result = subprocess::finish(child);
  close(master);
  // Held open until the child has ended, since on Linux reads from the master fail once the last
  // slave descriptor closes.
  close(slave);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, t.printed);
}

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already removed its own flags from `argv`, so a count of 2 means one
  // argument is left: the program to start.
  if (argc == 2) {
    hostLoopPath = argv[1];
  }
  return RUN_ALL_TESTS();
}
