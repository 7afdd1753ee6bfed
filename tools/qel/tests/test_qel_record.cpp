// SPDX-License-Identifier: MIT
// qel record from a serial device and from a UDP port.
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

// What arrived before the loss stays in the file.
TEST_F(PseudoTerminal, RecordKeepsWhatArrivedBeforeALoss) {
  const Capture capture = generatedCapture(84, 100);
  const std::string path = workDir + "/lost.bin";
  Child child = start({"record", "--device", name, path});
  close(child.in);
  // The "recording" line on standard error is the sign that qel is up, so the test writes nothing
  // until it has come.
  ASSERT_NE(readErrorLine(child, 10000).find("recording"), std::string::npos);
  ASSERT_EQ(write(master, capture.bytes.data(), capture.bytes.size()),
            static_cast<ssize_t>(capture.bytes.size()));
  // Until the bytes are in the file, the device stays.
  const auto start = std::chrono::steady_clock::now();
  // Gives up after 10 seconds, so a recorder that stalls fails the comparisons below instead of
  // hanging the test here.
  while (readFile(path).size() < capture.bytes.size() && secondsSince(start) < 10) {
    usleep(10000);
  }
  close(master);
  // The descriptor belongs to the fixture, and its number can be handed out again after the close,
  // so the stale value must not stay behind.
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
  ASSERT_EQ(write(master, "\xEE\x19", 2), 2);
  const auto start = std::chrono::steady_clock::now();
  // Without this wait the interrupt could overtake the two bytes, and both the count in the
  // message and the file would fall short.
  while (readFile(path).size() < 2 && secondsSince(start) < 10) {
    usleep(10000);
  }
  subprocess::sendSignal(child, SIGINT);
  const Result rest = subprocess::finish(child);
  EXPECT_EQ(rest.status, 0) << rest.err;
  EXPECT_NE(rest.err.find("recorded 2 bytes"), std::string::npos) << rest.err;
  EXPECT_EQ(readFile(path), "\xEE\x19");
}

TEST_F(PseudoTerminal, RecordStopsAfterItsSeconds) {
  const std::string path = workDir + "/timed.bin";
  // The clock starts before qel does, so the time includes its start-up and cannot be less than
  // the half second qel itself counts. The bounds below come to 0.475 s and 1.5 s.
  const auto begun = std::chrono::steady_clock::now();
  Child child = start({"record", "--device", name, "--seconds", "0.5", path});
  close(child.in);
  ASSERT_NE(readErrorLine(child, 10000).find("recording"), std::string::npos);
  ASSERT_EQ(write(master, "\x01\x02\x03", 3), 3);
  const Result rest = subprocess::finish(child);
  const double ratio = secondsSince(begun) / 0.5;
  EXPECT_EQ(rest.status, 0) << rest.err;
  EXPECT_EQ(readFile(path), "\x01\x02\x03");
  EXPECT_GT(ratio, 0.95);
  EXPECT_LT(ratio, 3.0);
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
  // The byte count is what ends this recording, so a single lost datagram would leave it short of
  // its end.
  Child child = start({"record", "--udp", "127.0.0.1:" + port, "--bytes",
                       std::to_string(capture.bytes.size()), "--decode", path});
  close(child.in);
  ASSERT_NE(readErrorLine(child, 10000).find("recording"), std::string::npos);
  // Cuts every 100 bytes, wherever frames begin or end, so --decode has to join frames across
  // datagrams to match the manifest. The last piece may be shorter: 250 bytes would go as 100, 100
  // and 50.
  for (size_t at = 0; at < capture.bytes.size(); at += 100) {
    const size_t len = std::min<size_t>(100, capture.bytes.size() - at);
    ASSERT_EQ(sendto(sender, capture.bytes.data() + at, len, 0,
                     reinterpret_cast<sockaddr *>(&address), sizeof address),
              static_cast<ssize_t>(len));
    // UDP drops what a full receive queue cannot take; the pause lets qel keep up.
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
  // A datagram larger than the socket's send buffer is refused by sendto, so room is asked for
  // well above the largest one here.
  const int big = 1 << 20;
  ASSERT_EQ(setsockopt(sender, SOL_SOCKET, SO_SNDBUF, &big, sizeof big), 0);
  sockaddr_in address = freeLoopbackPort();
  const Capture capture = generatedCapture(94, 4000);
  // 65507 is 65535 less 20 bytes of IP header and 8 of UDP header. The four add up to 109605
  // bytes.
  const std::vector<size_t> sizes = {65507, 4097, 1, 40000};
  size_t total = 0;
  for (size_t size : sizes) {
    total += size;
  }
  // The sends below read straight from the capture's memory, so it must hold at least the total.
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
    // Moved on before the wait, so the file must also hold the datagram just sent: 65507 bytes
    // after the first, 69604 after the second.
    at += size;
    // One datagram at a time in the receiver's queue.
    const auto begun = std::chrono::steady_clock::now();
    while (readFile(path).size() < at && secondsSince(begun) < 10) {
      usleep(5000);
    }
  }
  close(sender);
  const Result rest = subprocess::finish(child);
  EXPECT_EQ(rest.status, 0) << rest.err;
  // The capture may be longer than what was sent, so only its first part is compared.
  EXPECT_EQ(readFile(path), capture.bytes.substr(0, total));
}

}  // namespace
