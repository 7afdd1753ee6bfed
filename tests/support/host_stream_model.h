/* SPDX-License-Identifier: MIT */
// The hunting rule of the host's direction, one candidate at a time over a
// whole stream, as the stream header states it: what a stream of command
// frames or network messages must find in the same bytes, however they are
// cut into chunks.
#ifndef NORVAK_QEL_HOST_STREAM_MODEL_H
#define NORVAK_QEL_HOST_STREAM_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "norvak_qel_stream.h"
#include "stream_model.h"

namespace model {

inline std::string show(const std::vector<StreamFrame> &frames) {
  std::string text;
  for (const StreamFrame &f : frames) {
    text += std::to_string(f.offset) + ":";
    for (uint8_t b : f.data) {
      const char digits[] = "0123456789ABCDEF";
      text += {' ', digits[b >> 4], digits[b & 15]};
    }
    text += "\n";
  }
  return text;
}

struct HostOutcome {
  std::vector<StreamFrame> frames;
  norvak_qel_host_counts counts;
};

// The rule as the header states it, one candidate at a time over the whole
// stream: a candidate at each EB 90, dropped at a byte that cannot continue
// it or at a bad sum, the hunt going on from the byte after its start. The
// stream is decided up to the first candidate that is still incomplete.
inline HostOutcome hostModel(const std::vector<uint8_t> &s, unsigned kind) {
  HostOutcome out{};
  const bool command = kind == NORVAK_QEL_STREAM_COMMAND;
  size_t i = 0;
  size_t framed = 0;
  while (i < s.size()) {
    if (s[i] != 0xEB) {
      ++i;
      continue;
    }
    if (i + 1 >= s.size()) {
      break;
    }
    if (s[i + 1] != 0x90) {
      ++i;
      continue;
    }
    if (!command && i + 2 >= s.size()) {
      break;
    }
    const size_t length = command ? 16 : s[i + 2] + 4u;
    if (i + length > s.size()) {
      break;
    }
    unsigned sum = 0;
    for (size_t k = command ? 0 : 3; k + 1 < length; ++k) {
      sum += s[i + k];
    }
    if (static_cast<uint8_t>(sum) != s[i + length - 1]) {
      ++(command ? out.counts.bad_commands : out.counts.bad_net_messages);
      ++i;
      continue;
    }
    if (length > NORVAK_QEL_STREAM_FRAME_MAX) {
      ++out.counts.long_net_messages;
    } else {
      out.frames.push_back(
          {i, static_cast<uint8_t>(command ? NORVAK_QEL_KIND_COMMAND : NORVAK_QEL_KIND_NET_MESSAGE),
           std::vector<uint8_t>(s.begin() + static_cast<long>(i),
                                s.begin() + static_cast<long>(i + length))});
      ++(command ? out.counts.commands : out.counts.net_messages);
      framed += length;
    }
    i += length;
  }
  out.counts.bytes = s.size();
  out.counts.unframed = i - framed;
  return out;
}

}  // namespace model

#endif
