// SPDX-License-Identifier: MIT
// The link and capture rooms in process: each source decode, record and
// monitor read, opened by the commands' one opener and read by the one read
// loop, gives the bytes sent, in order, with its own times and its own end.
// record reads live links only and monitor plays no hex text; the command
// line refuses those before anything is opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <stdio.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "capture/capture_link.h"
#include "capture/pcapng.h"
#include "commands/source.h"
#include "link/link.h"
#include "test_support.h"
#include "tool_tests.h"

namespace {

using qeltool::generatedCapture;
using qeltool::odText;

enum class From { kPty, kUdp, kRaw, kPcapng, kHex };
enum class By { kDecode, kRecord, kMonitor };

struct SourceCase {
  const char *name;
  From from;
  By by;
  friend void PrintTo(const SourceCase &c, std::ostream *os) { *os << c.name; }
};

// What the reads brought.
struct Reads {
  std::string bytes;
  // Of a capture's outbound packets, where the link reads them.
  std::string outbound;
  std::vector<size_t> sizes;    // of the reads that brought bytes
  std::vector<uint64_t> times;  // readTime() after each of them
  bool ended = false;
};

// Reads through readLink, as the commands do, until `wanted` bytes came (0:
// until the link ends).
Reads readFrom(qel::Link &link, size_t wanted) {
  Reads reads;
  const auto *player = dynamic_cast<const qel::CapturePlayer *>(&link);
  const auto *reader = dynamic_cast<const qel::CaptureReader *>(&link);
  const auto outbound = [&] {
    return (player != nullptr   ? player->readDirection()
            : reader != nullptr ? reader->readDirection()
                                : qel::Direction::kInbound) == qel::Direction::kOutbound;
  };
  const auto begun = std::chrono::steady_clock::now();
  reads.ended = qel::readLink(
      link,
      {[&] {
         return (wanted == 0 || reads.bytes.size() < wanted) && qeltool::secondsSince(begun) < 10;
       },
       nullptr,
       [&](const uint8_t *bytes, size_t len) {
         if (len > 0 && outbound()) {
           reads.outbound.append(reinterpret_cast<const char *>(bytes), len);
         } else if (len > 0) {
           reads.bytes.append(reinterpret_cast<const char *>(bytes), len);
           reads.sizes.push_back(len);
           reads.times.push_back(link.readTime());
         }
       }},
      1 << 16);
  return reads;
}

constexpr size_t kPiece = 100;
constexpr uint64_t kFirstPacket = 1700000000000000ULL;

class Sources : public ::testing::TestWithParam<SourceCase> {};

TEST_P(Sources, GiveTheBytesSentAndEndTheirOwnWay) {
  const SourceCase &c = GetParam();
  // Below a pseudo-terminal's queue, so that the unit side never waits.
  const qeltool::Capture capture = generatedCapture(7, 40);
  ASSERT_LT(capture.bytes.size(), 4000u);
  qel::Options options;
  std::set<std::string> given;
  int master = -1;
  int slave = -1;
  sockaddr_in address{};
  switch (c.from) {
    case From::kPty: {
      char name[256] = {};
      ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
      termios tty{};
      ASSERT_EQ(tcgetattr(slave, &tty), 0);
      cfmakeraw(&tty);
      ASSERT_EQ(tcsetattr(slave, TCSANOW, &tty), 0);
      options.device = name;
      given.insert("--device");
      break;
    }
    case From::kUdp:
      address = qeltool::freeLoopbackPort();
      options.udp = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
      given.insert("--udp");
      break;
    case From::kRaw:
      options.input = qeltool::writeFile("source.bin", capture.bytes);
      given.insert("FILE");
      break;
    case From::kPcapng: {
      // Outbound packets between the inbound ones are the host's: read in
      // their place where the link plays both ways, not read otherwise.
      FILE *file = fopen(qeltool::pathFor("source.pcapng").c_str(), "wb");
      ASSERT_NE(file, nullptr);
      {
        qel::PcapngWriter writer(file, "source.pcapng");
        for (size_t at = 0; at < capture.bytes.size(); at += kPiece) {
          const std::string piece = capture.bytes.substr(at, kPiece);
          const uint64_t micros = kFirstPacket + at * 10;
          writer.write(micros, qel::Direction::kInbound,
                       reinterpret_cast<const uint8_t *>(piece.data()), piece.size());
          writer.write(micros + 1, qel::Direction::kOutbound,
                       reinterpret_cast<const uint8_t *>("\xEE\x16"), 2);
        }
      }
      fclose(file);
      options.input = qeltool::pathFor("source.pcapng");
      given.insert("FILE");
      break;
    }
    case From::kHex:
      options.input = qeltool::writeFile("source.txt", odText(capture.bytes));
      options.hex = true;
      given.insert("FILE");
      break;
  }
  // monitor plays a raw capture at the line's rate: here 92,160 bytes a
  // second.
  options.baud = 921600;
  const qel::Given has{[&](const char *name) { return given.count(name) != 0; }};
  const qel::Source source = qel::openSource(
      options, has, c.by == By::kMonitor ? qel::FileUse::kPaced : qel::FileUse::kWhole);
  qel::Link &link = *source.link;
  const bool file = c.from == From::kRaw || c.from == From::kPcapng || c.from == From::kHex;
  EXPECT_EQ(source.capture != nullptr, file && c.by != By::kMonitor);

  const auto begun = std::chrono::steady_clock::now();
  if (c.from == From::kPty) {
    EXPECT_EQ(link.name(), options.device);
    ASSERT_EQ(write(master, capture.bytes.data(), capture.bytes.size()),
              static_cast<ssize_t>(capture.bytes.size()));
  }
  std::vector<size_t> datagrams;
  if (c.from == From::kUdp) {
    EXPECT_EQ(link.name(), "udp " + options.udp);
    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sender, 0);
    for (size_t at = 0; at < capture.bytes.size(); at += kPiece) {
      const size_t len = std::min(kPiece, capture.bytes.size() - at);
      ASSERT_EQ(sendto(sender, capture.bytes.data() + at, len, 0,
                       reinterpret_cast<sockaddr *>(&address), sizeof address),
                static_cast<ssize_t>(len));
      datagrams.push_back(len);
    }
    close(sender);
  }
  const bool live = c.from == From::kPty || c.from == From::kUdp;
  const Reads reads = readFrom(link, live ? capture.bytes.size() : 0);
  EXPECT_EQ(reads.bytes, capture.bytes);
  std::string outbound;
  for (size_t at = 0; c.from == From::kPcapng && c.by == By::kMonitor && at < capture.bytes.size();
       at += kPiece) {
    outbound += "\xEE\x16";
  }
  EXPECT_EQ(reads.outbound, outbound);
  EXPECT_EQ(reads.ended, !live);
  EXPECT_EQ(link.lostReason(), "");
  // record keeps a datagram whole and gathers a line's trickle of reads.
  EXPECT_EQ(link.datagrams(), c.from == From::kUdp);
  EXPECT_EQ(link.trickles(), c.from == From::kPty);
  if (c.from == From::kUdp) {
    EXPECT_EQ(reads.sizes, datagrams);
  }
  if (c.by == By::kDecode) {
    // decode --time stamps a frame with its packet's time, or its read's.
    EXPECT_EQ(link.timed(), c.from != From::kRaw && c.from != From::kHex);
  }
  if (c.from == From::kPcapng && c.by == By::kDecode) {
    ASSERT_EQ(reads.sizes.size(), (capture.bytes.size() + kPiece - 1) / kPiece);
    for (size_t i = 0; i < reads.times.size(); ++i) {
      EXPECT_EQ(reads.times[i], kFirstPacket + i * kPiece * 10) << "read " << i;
    }
  }
  if (live) {
    const uint64_t now = qel::nowMicros();
    for (const uint64_t time : reads.times) {
      EXPECT_LE(time, now);
      EXPECT_GT(time + 20000000, now);
    }
  }
  if (c.by == By::kMonitor && c.from == From::kRaw) {
    // Paced: all but the first piece of 64 bytes waits for its time.
    EXPECT_GE(qeltool::secondsSince(begun),
              0.8 * static_cast<double>(capture.bytes.size() - 64) / 92160.0);
  }
  if (c.by == By::kMonitor && c.from == From::kPcapng) {
    EXPECT_GE(qeltool::secondsSince(begun),
              0.8 * static_cast<double>((capture.bytes.size() - 1) / kPiece * kPiece * 10) / 1e6);
  }
  // A line whose other end goes away is lost; a port never ends.
  if (c.from == From::kPty) {
    close(master);
    EXPECT_TRUE(readFrom(link, 0).ended);
    EXPECT_NE(link.lostReason(), "");
    close(slave);
  }
  if (c.from == From::kUdp) {
    int idle = 0;
    EXPECT_FALSE(qel::readLink(
        link, {[&] { return idle++ < 2; }, nullptr, [](const uint8_t *, size_t) {}}, 1 << 16));
  }
}

INSTANTIATE_TEST_SUITE_P(Rooms, Sources,
                         ::testing::Values(SourceCase{"PtyDecode", From::kPty, By::kDecode},
                                           SourceCase{"PtyRecord", From::kPty, By::kRecord},
                                           SourceCase{"PtyMonitor", From::kPty, By::kMonitor},
                                           SourceCase{"UdpDecode", From::kUdp, By::kDecode},
                                           SourceCase{"UdpRecord", From::kUdp, By::kRecord},
                                           SourceCase{"UdpMonitor", From::kUdp, By::kMonitor},
                                           SourceCase{"RawDecode", From::kRaw, By::kDecode},
                                           SourceCase{"RawMonitor", From::kRaw, By::kMonitor},
                                           SourceCase{"PcapngDecode", From::kPcapng, By::kDecode},
                                           SourceCase{"PcapngMonitor", From::kPcapng, By::kMonitor},
                                           SourceCase{"HexDecode", From::kHex, By::kDecode}),
                         CaseName());

}  // namespace
