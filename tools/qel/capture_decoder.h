// SPDX-License-Identifier: MIT
// What qel decode prints: each frame of a stream on a line of standard
// output, with the offset of its first byte, and a summary on standard error.
#ifndef QEL_CAPTURE_DECODER_H
#define QEL_CAPTURE_DECODER_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "frame_tracker.h"
#include "norvak_qel_common.h"

namespace qel {

// Feeds a stream to the combined and reply decoders one byte a call, so that
// no call completes two frames of a kind.
class CaptureDecoder {
 public:
  void feed(const uint8_t *bytes, size_t len);
  void summarise() const;

  size_t bytesRead() const { return offset_; }
  std::string unfinished() const { return tracker_.unfinished(); }

 private:
  void print(const char *kind, const uint8_t *frame, size_t len);

  FrameTracker tracker_;
  uint8_t state_[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_STATE};
  uint8_t target_[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_TARGET};
  uint8_t reply_[NORVAK_QEL_REPLY_BUFFER_SIZE] = {};
  size_t offset_ = 0;
  size_t states_ = 0;
  size_t targets_ = 0;
  size_t replies_ = 0;
};

// Reports a failure after the frames and before the summary, the order in
// which they happened; returns the exit status.
int failWithSummary(const std::string &message, const CaptureDecoder &decoder);

}  // namespace qel

#endif
