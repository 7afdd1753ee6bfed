// SPDX-License-Identifier: MIT
#include "capture_decoder.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "cli/errors.h"
#include "cli/output.h"
#include "norvak_qel_common.h"

namespace qel {
namespace {

constexpr size_t kFramesPerCall = 64;

const char *kindName(uint8_t kind) {
  switch (kind) {
    case NORVAK_QEL_KIND_STATE:
      return "state";
    case NORVAK_QEL_KIND_TARGET:
      return "target";
    default:
      return "reply";
  }
}

// Digits of `value` written backwards from `end`; returns where they start.
char *decimal(char *end, unsigned long long value) {
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return end;
}

}  // namespace

CaptureDecoder::CaptureDecoder() {
  norvak_qelStreamInit(
      &stream_, NORVAK_QEL_STREAM_STATE | NORVAK_QEL_STREAM_TARGET | NORVAK_QEL_STREAM_REPLY);
}

void CaptureDecoder::feed(const uint8_t *bytes, size_t len) {
  norvak_qel_frame frames[kFramesPerCall];
  size_t at = 0;
  size_t count = 0;
  do {
    at +=
        norvak_qelStreamFeedFrames(&stream_, bytes + at, len - at, frames, kFramesPerCall, &count);
    for (size_t i = 0; i < count; ++i) {
      print(frames[i]);
    }
  } while (count == kFramesPerCall);
}

void CaptureDecoder::print(const norvak_qel_frame &frame) {
  static const char kHex[] = "0123456789ABCDEF";
  char *line = reserveOut(64 + 3 * NORVAK_QEL_STREAM_FRAME_MAX);
  char *out = line;
  char digits[24];
  char *const digitsEnd = digits + sizeof digits;
  if (timed_) {
    out = std::copy(static_cast<const char *>(decimal(digitsEnd, micros_ / 1000000)),
                    static_cast<const char *>(digitsEnd), out);
    *out++ = '.';
    unsigned long long fraction = micros_ % 1000000;
    for (int i = 5; i >= 0; --i, fraction /= 10) {
      out[i] = static_cast<char>('0' + fraction % 10);
    }
    out += 6;
    *out++ = ' ';
  }
  const char *const first = decimal(digitsEnd, frame.offset);
  out = std::copy(first, static_cast<const char *>(digitsEnd), out);
  *out++ = ' ';
  const char *kind = kindName(frame.kind);
  const size_t kindLen = strlen(kind);
  memcpy(out, kind, kindLen);
  out += kindLen;
  for (size_t i = 0; i < frame.length; ++i) {
    *out++ = ' ';
    *out++ = kHex[frame.data[i] >> 4];
    *out++ = kHex[frame.data[i] & 0x0F];
  }
  *out++ = '\n';
  commitOut(static_cast<size_t>(out - line));
}

unsigned long long CaptureDecoder::bytesRead() const {
  norvak_qel_counts counts;
  norvak_qelStreamCounts(&stream_, &counts);
  return counts.bytes;
}

std::string CaptureDecoder::unfinished() const {
  norvak_qel_pending pending;
  norvak_qelStreamPending(&stream_, &pending);
  if (pending.held == 0) {
    return "";
  }
  const std::string where = " from offset " + std::to_string(pending.offset);
  const std::string held = std::to_string(pending.held);
  if (pending.kind == 0) {
    return "the start of a frame: " + counted(pending.held, "byte") + where;
  }
  // A reply's length byte, its fourth, gives its size.
  const std::string of =
      pending.length != 0 ? std::to_string(pending.length) : std::string("5 or more");
  return std::string("an unfinished ") + kindName(pending.kind) + " frame: " + held + " of " + of +
         " bytes" + where;
}

void CaptureDecoder::summarise() const {
  flushOut();
  norvak_qel_counts c;
  norvak_qelStreamCounts(&stream_, &c);
  const std::string line =
      std::to_string(c.state) + " state, " + std::to_string(c.target) + " target, " +
      std::to_string(c.reply) + " reply frames; damaged: " + std::to_string(c.bad_state) +
      " state, " + std::to_string(c.bad_target) + " target, " + std::to_string(c.bad_reply) +
      " reply, " + counted(c.long_replies, "long reply", "long replies") + "; " +
      counted(c.bytes, "byte") + " read, " + std::to_string(c.unframed) + " outside frames";
  fprintf(stderr, "%s\n", line.c_str());
}

int failWithSummary(const std::string &message, const CaptureDecoder &decoder) {
  flushOut();
  fprintf(stderr, "qel: %s\n", message.c_str());
  decoder.summarise();
  return kExitFailure;
}

}  // namespace qel
