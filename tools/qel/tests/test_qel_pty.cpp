// SPDX-License-Identifier: MIT
// The link room in process: what a pseudo-terminal's master reads of the
// program on its slave side, which qel unit answers, through the program's
// coming and going; and a serial device's reads that may not wait, as the
// router makes them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "link/serial_port.h"
#include "tool_tests.h"

namespace {

// What reads of `link` waiting at most `waitMs` each gave within a few
// seconds, until `wanted` bytes came or the link ended.
std::string readUntil(qel::Link &link, size_t wanted, int waitMs) {
  std::string got;
  uint8_t buffer[64];
  const auto begun = std::chrono::steady_clock::now();
  while (got.size() < wanted && qeltool::secondsSince(begun) < 5) {
    const std::optional<size_t> n = link.readSome(buffer, sizeof buffer, waitMs);
    if (!n) {
      break;
    }
    got.append(reinterpret_cast<const char *>(buffer), *n);
    if (*n == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return got;
}

TEST(PseudoTerminalRead, GivesWhatTheProgramWroteAndNothingWhileItIsAway) {
  qel::PseudoTerminal pty(115200);
  uint8_t buffer[64];
  // No program yet: the link has nobody to hear, and says so without waiting
  // past what it was given.
  EXPECT_EQ(pty.readSome(buffer, sizeof buffer, 10), std::nullopt);

  const int slave = open(pty.name().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  // A program that wrote nothing yet: nothing came, which is no loss.
  EXPECT_EQ(pty.readSome(buffer, sizeof buffer, 10), std::optional<size_t>(0));
  ASSERT_EQ(write(slave, "\xEB\x90\x33", 3), 3);
  EXPECT_EQ(readUntil(pty, 3, 20), "\xEB\x90\x33");
  close(slave);
  EXPECT_EQ(pty.readSome(buffer, sizeof buffer, 10), std::nullopt);

  // The program comes back at the same path and is heard again.
  const int again = open(pty.name().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(again, 0);
  ASSERT_EQ(write(again, "\x01\x02", 2), 2);
  EXPECT_EQ(readUntil(pty, 2, 20), "\x01\x02");
  close(again);
}

TEST(SerialPortRead, WithoutWaitingGivesWhatCameNothingWhenNoneDidAndTheHangUp) {
  int unit = -1;
  int device = -1;
  ASSERT_EQ(openpty(&unit, &device, nullptr, nullptr, nullptr), 0);
  qel::SerialPort port(ttyname(device), 921600);
  // The port opens its own; holding none here lets it see the hang-up.
  close(device);
  uint8_t buffer[64];
  // Nothing waiting is no loss, and the read returns at once.
  EXPECT_EQ(port.readSome(buffer, sizeof buffer, 0), std::optional<size_t>(0));
  ASSERT_EQ(write(unit, "\xEE\x16\x01", 3), 3);
  EXPECT_EQ(readUntil(port, 3, 0), "\xEE\x16\x01");
  EXPECT_EQ(port.readSome(buffer, sizeof buffer, 0), std::optional<size_t>(0));
  close(unit);
  EXPECT_EQ(port.readSome(buffer, sizeof buffer, 0), std::nullopt);
  EXPECT_FALSE(port.lostReason().empty());
}

// A host writes its commands while the unit writes telemetry: a write to
// the reader must leave every byte the reader wrote for the next read.
TEST(PseudoTerminalRead, AWriteLeavesWhatTheProgramWroteForTheRead) {
  qel::PseudoTerminal pty(115200);
  const int slave = open(pty.name().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  ASSERT_EQ(write(slave, "\xEB\x90\x26", 3), 3);
  const uint8_t telemetry[] = {0xEE, 0x16, 0x01};
  EXPECT_EQ(pty.writeSome(telemetry, sizeof telemetry), std::optional<size_t>(3));
  EXPECT_EQ(readUntil(pty, 3, 20), "\xEB\x90\x26");
  close(slave);
  EXPECT_EQ(pty.writeSome(telemetry, sizeof telemetry), std::nullopt);
}

}  // namespace
