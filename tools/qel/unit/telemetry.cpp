// SPDX-License-Identifier: MIT
#include "telemetry.h"

#include <string.h>

#include "capture/hex_input.h"
#include "cli/arguments.h"
#include "cli/errors.h"
#include "norvak_qel_common.h"
#include "norvak_qel_stream.h"

namespace qel {
namespace {

constexpr int64_t kNanosPerSecond = 1000000000;
constexpr size_t kPatternTextSize = kTelemetryDataSize - 2;

// The sum modulo 256: 0xEE and 0x20 give 0x0E.
uint8_t sumOf(const uint8_t *bytes, size_t len) {
  unsigned sum = 0;
  for (size_t i = 0; i < len; ++i) {
    sum += bytes[i];
  }
  return static_cast<uint8_t>(sum);
}

}  // namespace

// Exactly kPatternTextSize characters, without its terminator.
const char kPatternText[] = "qel unit stand-in: NOT DATA";
static_assert(sizeof kPatternText - 1 == kPatternTextSize, "the pattern text fills 27 bytes");

// Needs a rate above 0. At 3 Hz, frame 7 is 2 whole seconds and 1 frame, so 2333333333 ns.
int64_t Schedule::dueAt(uint64_t k) const {
  // Whole seconds and the rest apart, so that k * 10^9 never overflows.
  const auto whole = static_cast<int64_t>(k / hz_);
  const auto rest = static_cast<int64_t>(k % hz_);
  return whole * kNanosPerSecond + rest * kNanosPerSecond / hz_;
}

// The number of frames due so far, frame 0 being due at time 0; a rate of 0 or a negative time
// gives none.
uint64_t Schedule::dueBy(int64_t elapsed) const {
  if (hz_ == 0 || elapsed < 0) {
    return 0;
  }
  const auto seconds = static_cast<uint64_t>(elapsed / kNanosPerSecond);
  const auto rest = static_cast<uint64_t>(elapsed % kNanosPerSecond);
  // Frame k is due when k * 10^9 / hz (rounded down) <= elapsed, which for
  // the rest of a second is k <= (rest * hz + hz - 1) / 10^9.
  const uint64_t inSecond = (rest * hz_ + hz_ - 1) / static_cast<uint64_t>(kNanosPerSecond);
  return seconds * hz_ + inSecond + 1;
}

TelemetryData::TelemetryData(const std::vector<uint8_t> &capture) {
  norvak_qel_stream stream;
  norvak_qelStreamInit(&stream, NORVAK_QEL_STREAM_STATE | NORVAK_QEL_STREAM_TARGET);
  norvak_qel_frame frame;
  size_t at = 0;
  do {
    at += norvak_qelStreamFeed(&stream, capture.data() + at, capture.size() - at, &frame);
    // Copies the data between the two leading bytes and the checksum, which frame() writes anew. A
    // frame of length 0 means that none completed in the rest of the capture, and ends the loop.
    if (frame.length == NORVAK_QEL_RECORD_SIZE) {
      std::vector<FrameBytes> &kept = frame.kind == NORVAK_QEL_KIND_STATE ? state_ : target_;
      kept.emplace_back(frame.data + 2, frame.data + 2 + kTelemetryDataSize);
    }
  } while (frame.length != 0);
}

const std::vector<FrameBytes> &TelemetryData::dataOf(uint8_t kind) const {
  return kind == NORVAK_QEL_KIND_STATE ? state_ : target_;
}

size_t TelemetryData::captured(uint8_t kind) const { return dataOf(kind).size(); }

FrameBytes TelemetryData::frame(uint8_t kind, uint64_t k) const {
  FrameBytes frame(NORVAK_QEL_RECORD_SIZE);
  frame[0] = NORVAK_QEL_UNIT_SYNC;
  frame[1] = kind;
  const std::vector<FrameBytes> &data = dataOf(kind);
  // Decided for each kind apart, so a capture with only state frames still leaves target frames on
  // the pattern. The two bytes after the text carry k, low byte first: frame 300 gives 0x2C 0x01.
  if (data.empty()) {
    memcpy(frame.data() + 2, kPatternText, kPatternTextSize);
    frame[2 + kPatternTextSize] = static_cast<uint8_t>(k & 0xFF);
    frame[3 + kPatternTextSize] = static_cast<uint8_t>((k >> 8) & 0xFF);
  } else {
    // Starts over when the captured frames run out: with 3 of them, frame 4 reuses index 1.
    const FrameBytes &taken = data[static_cast<size_t>(k % data.size())];
    memcpy(frame.data() + 2, taken.data(), kTelemetryDataSize);
  }
  frame[NORVAK_QEL_RECORD_SIZE - 1] = sumOf(frame.data(), NORVAK_QEL_RECORD_SIZE - 1);
  return frame;
}

// `data` may be shorter than `announced`, the rest staying zero, but must not be longer.
// `announced` has to fit in the one length byte.
FrameBytes replyFrame(uint8_t code, const std::vector<uint8_t> &data, size_t announced) {
  FrameBytes frame(NORVAK_QEL_REPLY_SIZE(announced), 0);
  frame[0] = NORVAK_QEL_UNIT_SYNC;
  frame[1] = NORVAK_QEL_KIND_REPLY;
  frame[2] = code;
  frame[3] = static_cast<uint8_t>(announced);
  if (!data.empty()) {
    memcpy(frame.data() + 4, data.data(), data.size());
  }
  // Must come last, as it sums every byte before it.
  frame.back() = sumOf(frame.data(), frame.size() - 1);
  return frame;
}

// Splits at the first '=': "0x33=0102" gives code 0x33 and two data bytes.
ReplyData parseReply(const std::string &text) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos) {
    throw UsageError{"--reply '" + text + "' is not CODE=HEX (for example 0x33=0102)"};
  }
  ReplyData reply{};
  reply.code = static_cast<uint8_t>(parseNumber("--reply CODE", text.substr(0, equals), {0, 255}));
  // Caught only to put the whole option text before the message, so the user sees which --reply
  // was wrong.
  try {
    reply.data = parseHexPayload(text.substr(equals + 1));
  } catch (const UsageError &e) {
    throw UsageError{"--reply " + text + ": " + e.message};
  }
  if (reply.data.size() > kReplyDataMax) {
    throw UsageError{"--reply " + text.substr(0, equals) + " carries " +
                     counted(reply.data.size(), "byte") + "; a reply carries at most " +
                     std::to_string(kReplyDataMax)};
  }
  return reply;
}

}  // namespace qel
