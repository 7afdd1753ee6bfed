// SPDX-License-Identifier: MIT
// What the tests of qel's captures and monitor share beyond the tool's
// tests: generated telemetry, pcapng blocks and qel replay --pty.
#ifndef QEL_CAPTURE_TESTS_H
#define QEL_CAPTURE_TESTS_H

#include <stdint.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "subprocess.h"
#include "telemetry_stream.h"
#include "tool_tests.h"

namespace qeltool {

inline std::string captureModule;  // python/norvak_qel/capture.py

inline std::string telemetryBytes(uint64_t seed, size_t frames) {
  telemetry::StreamOptions options;
  options.frames = frames;
  options.damageRate = 0.05;
  const telemetry::Stream stream = telemetry::telemetryStream(seed, options);
  return {stream.bytes.begin(), stream.bytes.end()};
}

// The little-endian pieces of a pcapng, to build files good and bad; bytes
// past the eighth are zero. A packet's flags give its direction: 1 inbound,
// 2 outbound.
inline std::string le(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) {
    out += static_cast<char>(i < 8 ? (value >> (8 * i)) & 0xFF : 0);
  }
  return out;
}

inline std::string block(uint32_t type, std::string body) {
  body.append((4 - body.size() % 4) % 4, '\0');
  const uint64_t total = body.size() + 12;
  return le(type, 4) + le(total, 4) + body + le(total, 4);
}

inline const std::string kSection =
    block(0x0A0D0D0A, le(0x1A2B3C4D, 4) + le(1, 2) + le(0, 2) + le(~0ULL, 8));

inline std::string interfaceBlock(uint16_t linkType) {
  return block(1, le(linkType, 2) + le(0, 2) + le(0, 4));
}

inline std::string packetBlock(uint64_t micros, const std::string &data, uint32_t flags = 1) {
  std::string body = le(0, 4) + le(micros >> 32, 4) + le(micros & 0xFFFFFFFF, 4) +
                     le(data.size(), 4) + le(data.size(), 4) + data;
  body.append((4 - body.size() % 4) % 4, '\0');
  return block(6, body + le(2, 2) + le(4, 2) + le(flags, 4) + le(0, 4));
}

// A pcapng packet's time: 2023-11-14, in microseconds since the epoch.
inline const uint64_t kT = 1700000000000000ULL;

// Frames of both directions, and their hex as qel prints it.
inline const std::string kSetAngle("\xEB\x90\x26\xB0\xB9\x28\x23\0\0\0\0\0\0\0\0\x55", 16);
inline const std::string kCmd33("\xEB\x90\x33\0\0\0\0\0\0\0\0\0\0\0\0\xAE", 16);
inline const std::string kStray("\xEB\x90\x33\0\0\0\0\0\0\x01\0\0\0\0\0\xAF", 16);
inline const std::string kReply("\xEE\x19\x44\x00\x4B", 5);
inline const std::string kSetAngleHex = "EB 90 26 B0 B9 28 23 00 00 00 00 00 00 00 00 55";
inline const std::string kCmd33Hex = "EB 90 33 00 00 00 00 00 00 00 00 00 00 00 00 AE";
inline const std::string kStrayHex = "EB 90 33 00 00 00 00 00 00 01 00 00 00 00 00 AF";

inline std::string withBadSum(std::string frame) {
  frame.back() = static_cast<char>(frame.back() + 1);
  return frame;
}

// Both directions as qel record --to-unit writes them: the command split
// over two packets completes in the second, after the reply between them.
inline const std::string kBoth = kSection + interfaceBlock(147) + packetBlock(kT, kSetAngle, 2) +
                                 packetBlock(kT + 1000, kReply) +
                                 packetBlock(kT + 2000, kStray.substr(0, 9), 2) +
                                 packetBlock(kT + 3000, kReply) +
                                 packetBlock(kT + 4000, kStray.substr(9) + withBadSum(kCmd33), 2) +
                                 packetBlock(kT + 5000, kCmd33, 2);

// qel replay --pty FILE, and the terminal it names.
struct Played {
  explicit Played(const std::vector<std::string> &args) {
    std::vector<std::string> full = {"replay", "--pty"};
    full.insert(full.end(), args.begin(), args.end());
    child = subprocess::start(qelPath, full);
    close(child.in);
    const std::string line = subprocess::readLines(child, 1, 10000);
    if (!line.empty()) {
      terminal = line.substr(0, line.size() - 1);
    }
  }
  Child child;
  std::string terminal;
};

}  // namespace qeltool

#endif
