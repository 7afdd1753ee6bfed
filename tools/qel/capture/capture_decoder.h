// SPDX-License-Identifier: MIT
// What qel decode prints: each frame of a stream on a line of standard
// output, with the offset of its first byte, and a summary of the stream's
// counts on standard error. A stream reads one direction: the unit's frames,
// or the host's command frames, each printed marked "to-unit" and followed by
// the qel encode words that rebuild it.
#ifndef QEL_CAPTURE_DECODER_H
#define QEL_CAPTURE_DECODER_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "norvak_qel_stream.h"
#include "pcapng.h"

namespace qel {

// One stream over everything fed: of state, target and reply frames
// (inbound), or of the host's command frames (outbound).
class CaptureDecoder {
 public:
  explicit CaptureDecoder(Direction direction = Direction::kInbound);

  // Prints the frames the bytes complete into the output buffer; the caller
  // decides when it is written out.
  void feed(const uint8_t *bytes, size_t len);
  // From now on each frame's line starts with this time, in seconds since
  // the epoch with six decimals: that of the packet that completed it.
  void setTime(uint64_t micros) {
    timed_ = true;
    micros_ = micros;
  }
  // "N state, N target, N reply frames; damaged: ...; N bytes read, N
  // outside frames", or of the host's direction "to the unit: N command
  // frames; damaged: N; ...", on standard error.
  void summarise() const;

  unsigned long long bytesRead() const;
  // "an unfinished state frame: 20 of 32 bytes from offset 1234", or empty:
  // the partial frame the stream holds at the end, as the stream says.
  std::string unfinished() const;

 private:
  void print(const norvak_qel_frame &frame);

  Direction direction_;
  norvak_qel_stream stream_;
  bool timed_ = false;
  uint64_t micros_ = 0;
};

// Reports a failure after the frames and before the summary, the order in
// which they happened; returns the exit status.
int failWithSummary(const std::string &message, const CaptureDecoder &decoder);

}  // namespace qel

#endif
