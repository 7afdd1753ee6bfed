// SPDX-License-Identifier: MIT
#include "frame_tracker.h"

#include "norvak_qel_common.h"

namespace qel {

std::string FrameTracker::unfinished() const {
  std::string text;
  // Below two held bytes nothing is reported, since the second byte is what tells the kind of
  // frame.
  if (combined_.held >= 2) {
    text = describe(combined_.state ? "state" : "target", combined_,
                    std::to_string(NORVAK_QEL_RECORD_SIZE));
  }
  if (reply_.held >= 2) {
    text += (text.empty() ? "" : "; ") +
            describe("reply", reply_,
                     reply_.held > 3 ? std::to_string(reply_.length) : std::string("5 or more"));
  }
  return text;
}

std::string FrameTracker::describe(const char *kind, const Position &p, const std::string &of) {
  return std::string("an unfinished ") + kind + " frame: " + std::to_string(p.held) + " of " + of +
         " bytes from offset " + std::to_string(p.start);
}

// Returns how many bytes are held after this one. 0 means no frame is open, either because the
// byte did not fit or because it completed the record.
size_t FrameTracker::nextCombined(Position &p, uint8_t byte, size_t offset) {
  if (p.held == 0) {
    p.start = offset;
    return byte == 0xEE ? 1 : 0;
  }
  if (p.held == 1) {
    p.state = byte == NORVAK_QEL_KIND_STATE;
    return byte == NORVAK_QEL_KIND_STATE || byte == NORVAK_QEL_KIND_TARGET ? 2 : 0;
  }
  return p.held + 1 == NORVAK_QEL_RECORD_SIZE ? 0 : p.held + 1;
}

size_t FrameTracker::nextReply(Position &p, uint8_t byte, size_t offset) {
  if (p.held == 0) {
    p.start = offset;
    return byte == 0xEE ? 1 : 0;
  }
  if (p.held == 1) {
    return byte == NORVAK_QEL_KIND_REPLY ? 2 : 0;
  }
  // The fourth byte sets the total, which is its value plus 5: a 3 here makes a reply of 8 bytes.
  if (p.held == 3) {
    // A reply longer than the decoder's buffer is dropped at its length.
    p.length = static_cast<size_t>(byte) + 5;
    return p.length > NORVAK_QEL_REPLY_BUFFER_SIZE ? 0 : 4;
  }
  // With a length of 8, the byte that arrives at held 7 completes the reply and returns 0.
  return p.held >= 4 && p.held + 1 == p.length ? 0 : p.held + 1;
}

}  // namespace qel
