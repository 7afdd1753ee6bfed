// SPDX-License-Identifier: MIT
#include "capture_decoder.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "capture/command_text.h"
#include "capture/host_datagram.h"
#include "cli/errors.h"
#include "cli/output.h"
#include "norvak_qel_common.h"

namespace qel {
namespace {

// Turns captured bytes into one text line per frame and keeps the counts for a closing summary.
// Stream bytes go through feed() into stream_, which holds a partial frame over to the next call;
// datagrams go through feedDatagram(), which has them read on their own and counts them in
// datagrams_. Both end in print(), which fills the output buffer and leaves the flush to the
// caller. Offsets and the host's totals add up both sets of counts. setTime() has to come before
// the feed whose frames should carry that time.
constexpr size_t kFramesPerCall = 64;

// Whatever has no case here, 0 included, reads as "reply", so a new kind needs its own case.
// unfinished() tests for 0 before it calls this.
const char *kindName(uint8_t kind) {
  switch (kind) {
    case NORVAK_QEL_KIND_STATE:
      return "state";
    case NORVAK_QEL_KIND_TARGET:
      return "target";
    case NORVAK_QEL_KIND_COMMAND:
      return "command";
    case NORVAK_QEL_KIND_NET_MESSAGE:
      return "network message";
    default:
      return "reply";
  }
}

// Digits of `value` written backwards from `end`; returns where they start.
char *decimal(char *end, unsigned long long value) {
  // The body runs once before the test, so 0 still gives one digit. 405 is written as 5, 0, 4 from
  // the end down, and no terminator is added.
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return end;
}

}  // namespace

CaptureDecoder::CaptureDecoder(Direction direction, unsigned hostKind) : direction_(direction) {
  // `hostKind` counts only for the outbound direction; an inbound stream ignores it and takes the
  // unit's three kinds.
  norvak_qelStreamInit(
      &stream_, direction == Direction::kInbound
                    ? NORVAK_QEL_STREAM_STATE | NORVAK_QEL_STREAM_TARGET | NORVAK_QEL_STREAM_REPLY
                    : hostKind);
}

void CaptureDecoder::feed(const uint8_t *bytes, size_t len) {
  norvak_qel_frame frames[kFramesPerCall];
  size_t at = 0;
  size_t count = 0;
  // A full batch may mean that frames are still waiting, so the loop goes on from `at`, the bytes
  // taken so far; 130 frames come as 64, 64 and 2.
  do {
    at +=
        norvak_qelStreamFeedFrames(&stream_, bytes + at, len - at, frames, kFramesPerCall, &count);
    for (size_t i = 0; i < count; ++i) {
      print(frames[i]);
    }
  } while (count == kFramesPerCall);
}

void CaptureDecoder::feedDatagram(const uint8_t *bytes, size_t len) {
  const HostDatagram datagram = readHostDatagram(bytes, len);
  // Taken before datagrams_.bytes grows below, so it is the offset of this datagram's first byte:
  // after 100 bytes, a frame found at 16 is printed at 116. Adding `len` first would shift each
  // offset by the datagram's own length.
  const uint64_t base = bytesRead();
  norvak_qel_frame frame;
  for (const DatagramFrame &found : datagram.frames) {
    frame.offset = base + found.offset;
    frame.kind = found.message ? NORVAK_QEL_KIND_NET_MESSAGE : NORVAK_QEL_KIND_COMMAND;
    frame.length = static_cast<uint8_t>(found.length);
    memcpy(frame.data, bytes + found.offset, found.length);
    print(frame);
    ++(found.message ? datagrams_.net_messages : datagrams_.commands);
  }
  datagrams_.bytes += len;
  datagrams_.bad_commands += datagram.bad;
  datagrams_.unframed += datagram.stray;
}

void CaptureDecoder::print(const norvak_qel_frame &frame) {
  static const char kHex[] = "0123456789ABCDEF";
  // A command's words and departures are a few dozen characters at most, a
  // message's two a byte.
  const bool command = frame.kind == NORVAK_QEL_KIND_COMMAND;
  const bool message = frame.kind == NORVAK_QEL_KIND_NET_MESSAGE;
  std::string words;
  // The words are built before any of the line is written, because their size is part of the
  // reservation.
  if (command) {
    words = " = " + commandText(frame.data).line();
  } else if (message) {
    const MessagePayload payload = messagePayload(frame.data, frame.length);
    words = " = " + netMessageWords(payload.data, payload.length);
  }
  // Room for the longest line: three characters for each data byte, the words, and 64 for the
  // rest, which takes at most 22 for the time, 21 for the offset, 19 for the kind and 1 for the
  // newline. The writes below check no bounds, so whatever is added to the line must be added here
  // too.
  char *line = reserveOut(64 + 3 * NORVAK_QEL_STREAM_FRAME_MAX + words.size());
  char *out = line;
  // Scratch for decimal(), used for the seconds and then for the offset, so the first must be
  // copied out before the second call. The largest 64-bit value takes 20 digits.
  char digits[24];
  char *const digitsEnd = digits + sizeof digits;
  if (timed_) {
    out = std::copy(static_cast<const char *>(decimal(digitsEnd, micros_ / 1000000)),
                    static_cast<const char *>(digitsEnd), out);
    *out++ = '.';
    unsigned long long fraction = micros_ % 1000000;
    // Filled from the right at fixed places, which keeps leading zeros: 1000042 microseconds print
    // as 1.000042. `out` moves on only afterwards, since the writes are indexed from it.
    for (int i = 5; i >= 0; --i, fraction /= 10) {
      out[i] = static_cast<char>('0' + fraction % 10);
    }
    out += 6;
    *out++ = ' ';
  }
  const char *const first = decimal(digitsEnd, frame.offset);
  out = std::copy(first, static_cast<const char *>(digitsEnd), out);
  *out++ = ' ';
  // The host's kinds get their "to-unit" marks here; the names kindName() has for them serve
  // unfinished().
  const char *kind = command   ? "to-unit command"
                     : message ? "to-unit net-message"
                               : kindName(frame.kind);
  const size_t kindLen = strlen(kind);
  memcpy(out, kind, kindLen);
  out += kindLen;
  for (size_t i = 0; i < frame.length; ++i) {
    *out++ = ' ';
    *out++ = kHex[frame.data[i] >> 4];
    *out++ = kHex[frame.data[i] & 0x0F];
  }
  out = std::copy(words.begin(), words.end(), out);
  *out++ = '\n';
  commitOut(static_cast<size_t>(out - line));
}

unsigned long long CaptureDecoder::bytesRead() const {
  // A stream of either direction has its bytes among the host's counts.
  norvak_qel_host_counts counts;
  norvak_qelStreamHostCounts(&stream_, &counts);
  return counts.bytes + datagrams_.bytes;
}

std::string CaptureDecoder::unfinished() const {
  norvak_qel_pending pending;
  norvak_qelStreamPending(&stream_, &pending);
  if (pending.held == 0) {
    return "";
  }
  const std::string where = " from offset " + std::to_string(pending.offset);
  const std::string held = std::to_string(pending.held);
  // Kind 0 is a partial frame too short to tell its kind, so no full size can be given.
  if (pending.kind == 0) {
    return "the start of a frame: " + counted(pending.held, "byte") + where;
  }
  // A reply's length byte, its fourth, gives its size, and a network
  // message's, its third.
  const bool message = pending.kind == NORVAK_QEL_KIND_NET_MESSAGE;
  // A length of 0 means the size is not known yet, and the least one stands in: three bytes of a
  // reply read "3 of 5 or more bytes".
  const std::string of = pending.length != 0 ? std::to_string(pending.length)
                         : message           ? std::string("4 or more")
                                             : std::string("5 or more");
  return std::string("an unfinished ") + kindName(pending.kind) + (message ? "" : " frame") + ": " +
         held + " of " + of + " bytes" + where;
}

void CaptureDecoder::summarise() const {
  // Puts the frame lines out ahead of the summary, which goes to another stream.
  flushOut();
  // Only the host's direction adds datagrams_ to the stream's counts; the unit's summary further
  // down is made from the stream alone.
  if (direction_ == Direction::kOutbound) {
    norvak_qel_host_counts c;
    norvak_qelStreamHostCounts(&stream_, &c);
    // Messages too long for a frame are dropped as damaged ones are.
    const uint64_t damaged =
        c.bad_commands + c.bad_net_messages + c.long_net_messages + datagrams_.bad_commands;
    fprintf(stderr, "to the unit: %s, %s; damaged: %llu; %s read, %llu outside frames\n",
            counted(c.commands + datagrams_.commands, "command frame").c_str(),
            counted(c.net_messages + datagrams_.net_messages, "network message").c_str(),
            static_cast<unsigned long long>(damaged),
            counted(c.bytes + datagrams_.bytes, "byte").c_str(),
            static_cast<unsigned long long>(c.unframed + datagrams_.unframed));
    return;
  }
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
  // Without this flush the message could appear before frames that were printed earlier; the flush
  // in summarise() comes too late for that.
  flushOut();
  fprintf(stderr, "qel: %s\n", message.c_str());
  decoder.summarise();
  return kExitFailure;
}

}  // namespace qel
