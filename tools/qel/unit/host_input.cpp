// SPDX-License-Identifier: MIT
#include "host_input.h"

#include <stdio.h>

#include <algorithm>

namespace qel {
namespace {

std::string number(int32_t value) { return std::to_string(value); }

// "bytes 3-4, 9-14 not zero": the runs of set bits of `stray`.
std::string strayText(uint16_t stray) {
  std::string runs;
  int count = 0;
  for (int i = 0; i < 16; ++i) {
    if ((stray & (1u << i)) == 0) {
      continue;
    }
    int last = i;
    while (last + 1 < 16 && (stray & (1u << (last + 1))) != 0) {
      ++last;
    }
    runs += (runs.empty() ? "" : ", ") + std::to_string(i) +
            (last > i ? "-" + std::to_string(last) : "");
    count += last - i + 1;
    i = last;
  }
  return (count == 1 ? "byte " : "bytes ") + runs + " not zero";
}

}  // namespace

CommandWords commandWords(const uint8_t *frame) {
  CommandWords words;
  words.valid = norvak_qelCommandDescribe(frame, &words.described) == 1;
  const norvak_qel_command &c = words.described;
  static const char *const kNames[] = {
      "",     "cmd",       "zoom-up",     "zoom-down",  "zoom-stop",   "turn-stop",
      "turn", "set-angle", "track-point", "gyro-drift", "switch-video"};
  words.command = c.encoder < sizeof kNames / sizeof kNames[0] ? kNames[c.encoder] : "cmd";
  if (c.encoder == NORVAK_QEL_ENCODER_CMD) {
    char code[8];
    snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(c.code));
    words.args.push_back(code);
  } else {
    for (int i = 0; i < c.arg_count && i < 2; ++i) {
      words.args.push_back(number(c.args[i]));
    }
  }
  if ((c.departures & NORVAK_QEL_DEPARTS_SYNC) != 0) {
    words.faults.push_back("bytes 0-1 not EB 90");
  }
  if ((c.departures & NORVAK_QEL_DEPARTS_CHECKSUM) != 0) {
    words.faults.push_back("bad checksum");
  }
  if ((c.departures & NORVAK_QEL_DEPARTS_STRAY_BYTES) != 0) {
    words.faults.push_back(strayText(c.stray));
  }
  if ((c.departures & NORVAK_QEL_DEPARTS_RANGE) != 0) {
    words.faults.push_back("argument out of range");
  }
  if ((c.departures & NORVAK_QEL_DEPARTS_CODE) != 0) {
    words.faults.push_back("code in no table entry");
  }
  return words;
}

void HostInput::reportStray(uint64_t upTo, const Sink &sink) {
  if (upTo <= settled_) {
    return;
  }
  const auto length = static_cast<size_t>(upTo - settled_);
  HostItem item;
  item.offset = settled_;
  item.length = length;
  item.bytes.assign(pending_.begin(),
                    pending_.begin() + static_cast<std::ptrdiff_t>(std::min(length, kStrayKept)));
  item.damaged = framer_->damaged() - damagedSeen_;
  damagedSeen_ = framer_->damaged();
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(length));
  settled_ = upTo;
  sink(item);
}

void HostInput::feed(const uint8_t *data, size_t len, const Sink &sink) {
  size_t at = 0;
  HostFrame frame;
  while (at < len) {
    const size_t used = framer_->feed(data + at, len - at, frame);
    pending_.insert(pending_.end(), data + at, data + at + used);
    fed_ += used;
    at += used;
    if (!frame.bytes.empty()) {
      // Whatever came between the last frame and this one lies in no frame.
      reportStray(frame.offset, sink);
      HostItem item;
      item.frame = true;
      item.offset = frame.offset;
      item.length = frame.bytes.size();
      item.bytes = frame.bytes;
      pending_.erase(pending_.begin(),
                     pending_.begin() + static_cast<std::ptrdiff_t>(frame.bytes.size()));
      settled_ = frame.offset + frame.bytes.size();
      unframedSeen_ = framer_->unframed();
      sink(item);
    } else if (used == 0) {
      break;
    }
  }
  // Bytes the framer has given up on lie at the front of what it held.
  const uint64_t unframed = framer_->unframed();
  if (unframed > unframedSeen_) {
    reportStray(settled_ + (unframed - unframedSeen_), sink);
    unframedSeen_ = unframed;
  }
}

void HostInput::finish(const Sink &sink) { reportStray(fed_, sink); }

}  // namespace qel
