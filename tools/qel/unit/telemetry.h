// SPDX-License-Identifier: MIT
// What the stand-in sends on its own: state and target frames on a steady
// schedule, with data bytes from a capture or from a pattern that says it is
// not a unit's data, and the reply frames that answer commands.
#ifndef QEL_UNIT_TELEMETRY_H
#define QEL_UNIT_TELEMETRY_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace qel {

using FrameBytes = std::vector<uint8_t>;

// Data bytes of a state or target frame: bytes 2 to 30.
constexpr size_t kTelemetryDataSize = 29;
// Most data bytes a reply can carry and still be taken by every decoder.
constexpr size_t kReplyDataMax = 123;

// Frame k of a kind sent `hz` times a second is due k / hz seconds after the
// start, reckoned from k each time, never by adding intervals, so that no
// rounding builds up: after an hour at any rate the schedule is exact to the
// nanosecond.
class Schedule {
 public:
  // `hz` 0: never due.
  explicit Schedule(unsigned hz) : hz_(hz) {}
  // Nanoseconds from the start at which frame k is due.
  int64_t dueAt(uint64_t k) const;
  // How many frames are due by `elapsed` nanoseconds (frame 0 at 0).
  uint64_t dueBy(int64_t elapsed) const;
  unsigned hz() const { return hz_; }

 private:
  unsigned hz_;
};

// The data bytes of each kind, in turn: those of a capture's frames, or the
// pattern.
class TelemetryData {
 public:
  // The pattern: 27 bytes of ASCII text saying that this is the stand-in's
  // and no unit's data, then the frame's number among its kind, 16 bits
  // little-endian.
  TelemetryData() = default;
  // The data of the valid state and target frames of `capture`'s bytes, in
  // the order they come; a kind without a frame there takes the pattern.
  explicit TelemetryData(const std::vector<uint8_t> &capture);

  // The 32 bytes of frame `k` of `kind` (a NORVAK_QEL_KIND_ value).
  FrameBytes frame(uint8_t kind, uint64_t k) const;
  size_t captured(uint8_t kind) const;

 private:
  const std::vector<FrameBytes> &dataOf(uint8_t kind) const;
  std::vector<FrameBytes> state_;
  std::vector<FrameBytes> target_;
};

// The text that begins the pattern's data.
extern const char kPatternText[];

// A reply frame: EE 19, the reply byte, the length, the data, the sum of all
// before it. `announced` is the length byte (data.size() unless a fault
// announces more, the data then padded with 00 to it).
FrameBytes replyFrame(uint8_t code, const std::vector<uint8_t> &data, size_t announced);

// "CODE=HEX" of --reply: the reply byte (a number 0..255) and up to 123 data
// bytes as hex digits; throws UsageError.
struct ReplyData {
  uint8_t code;
  std::vector<uint8_t> data;
};
ReplyData parseReply(const std::string &text);

}  // namespace qel

#endif
