// SPDX-License-Identifier: MIT
// The host's bytes as the stand-in reads them: its command frames or network
// messages and the bytes between them, each run with how it was damaged. The
// framing is the stream library's, reached through HostFramer alone; a
// datagram's kind is the one the router's rule picks for it.
#ifndef QEL_UNIT_HOST_INPUT_H
#define QEL_UNIT_HOST_INPUT_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "norvak_qel_common.h"
#include "norvak_qel_stream.h"

namespace qel {

// One command frame or network message that a framer found whole.
struct HostFrame {
  uint64_t offset = 0;  // of its first byte, among every byte fed since the start
  std::vector<uint8_t> bytes;
};

// What the stand-in needs of a framer of the host's frames: its frames and
// its counts, as the stream library gives them.
class HostFramer {
 public:
  virtual ~HostFramer() = default;
  // Starts again on frames of `kind` (NORVAK_QEL_STREAM_COMMAND or
  // NORVAK_QEL_STREAM_NET_MESSAGE), offsets and counts back at 0, anything
  // held dropped.
  virtual void restart(unsigned kind) = 0;
  // The kind it frames now.
  virtual unsigned kind() const = 0;
  // As norvak_qelStreamFeed: consumes up to the end of the next frame and
  // writes it to `frame` (its bytes empty when none completes in the chunk).
  virtual size_t feed(const uint8_t *data, size_t len, HostFrame &frame) = 0;
  // Frames that completed with a bad checksum, since the start.
  virtual uint64_t damaged() const = 0;
  // Bytes settled as lying in no valid frame, since the start.
  virtual uint64_t unframed() const = 0;
};

// The stream library's stream of the host's frames of `kind`.
std::unique_ptr<HostFramer> makeHostFramer(unsigned kind = NORVAK_QEL_STREAM_COMMAND);

// What the host sent: a command frame, a network message, or a run of bytes
// in no frame.
struct HostItem {
  bool frame = false;
  // A network message rather than a command frame.
  bool message = false;
  uint64_t offset = 0;
  // The bytes; of a long stray run only the first kStrayKept.
  std::vector<uint8_t> bytes;
  uint64_t length = 0;
  // Of a stray run: the frames in it that completed with a bad checksum.
  uint64_t damaged = 0;
};

class HostInput {
 public:
  static constexpr size_t kStrayKept = 64;
  explicit HostInput(std::unique_ptr<HostFramer> framer) : framer_(std::move(framer)) {}

  using Sink = std::function<void(const HostItem &)>;
  // Hands each frame and each stray run to `sink` once the framer has
  // decided it, in stream order.
  void feed(const uint8_t *data, size_t len, const Sink &sink);
  // Hands on one datagram's frames and stray runs, the datagram read alone
  // as readHostDatagram reads it; its offsets count on from the bytes
  // before it. What the framer held before is handed on first.
  void feedDatagram(const uint8_t *data, size_t len, const Sink &sink);
  // Bytes that the framer still holds for a frame that may yet complete.
  uint64_t held() const { return fed_ - settled_; }
  // Hands what the framer still holds to `sink` as a stray run: the host is
  // done.
  void finish(const Sink &sink);

 private:
  void reportStray(uint64_t upTo, const Sink &sink);

  std::unique_ptr<HostFramer> framer_;
  // Where the framer's offsets start, among every byte fed.
  uint64_t base_ = 0;
  uint64_t fed_ = 0;
  // Every byte before `settled_` has been handed on; `pending_` holds the
  // bytes from there on.
  uint64_t settled_ = 0;
  std::vector<uint8_t> pending_;
  uint64_t unframedSeen_ = 0;
  uint64_t damagedSeen_ = 0;
};

}  // namespace qel

#endif
