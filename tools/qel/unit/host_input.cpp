// SPDX-License-Identifier: MIT
#include "host_input.h"

#include <algorithm>

#include "capture/host_datagram.h"

namespace qel {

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
      const uint64_t offset = base_ + frame.offset;
      reportStray(offset, sink);
      HostItem item;
      item.frame = true;
      item.message = framer_->kind() == NORVAK_QEL_STREAM_NET_MESSAGE;
      item.offset = offset;
      item.length = frame.bytes.size();
      item.bytes = frame.bytes;
      pending_.erase(pending_.begin(),
                     pending_.begin() + static_cast<std::ptrdiff_t>(frame.bytes.size()));
      settled_ = offset + frame.bytes.size();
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

void HostInput::feedDatagram(const uint8_t *data, size_t len, const Sink &sink) {
  finish(sink);
  framer_->restart(readHostDatagram(data, len).kind);
  base_ = fed_;
  unframedSeen_ = 0;
  damagedSeen_ = 0;
  feed(data, len, sink);
  // A datagram never completes a frame of the next one.
  finish(sink);
}

}  // namespace qel
