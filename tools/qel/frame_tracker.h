// SPDX-License-Identifier: MIT
// Follows the fill positions of the two decoders by their rules, byte for
// byte, so that a stream that stops can say which frame it cut short. The
// library keeps its positions to itself.
#ifndef QEL_FRAME_TRACKER_H
#define QEL_FRAME_TRACKER_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace qel {

class FrameTracker {
 public:
  void feed(uint8_t byte, size_t offset) {
    combined_.held = nextCombined(combined_, byte, offset);
    reply_.held = nextReply(reply_, byte, offset);
  }

  // "an unfinished state frame: 20 of 32 bytes from offset 1234", or empty.
  std::string unfinished() const;

 private:
  struct Position {
    size_t held = 0;
    size_t start = 0;
    size_t length = 0;
    bool state = false;
  };

  static std::string describe(const char *kind, const Position &p, const std::string &of);
  static size_t nextCombined(Position &p, uint8_t byte, size_t offset);
  static size_t nextReply(Position &p, uint8_t byte, size_t offset);

  Position combined_;
  Position reply_;
};

}  // namespace qel

#endif
