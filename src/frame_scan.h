// What the source units share to scan frames: the 8-bit additive sum behind
// every checksum and the search for a frame's first byte. Both are inline so
// that each caller's loop is compiled for its own lengths, with no call
// across the library's exported interface.
#ifndef NORVAK_QEL_FRAME_SCAN_H
#define NORVAK_QEL_FRAME_SCAN_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace norvak_qel {

// Sum of data[0..len-1] modulo 256. An 8-bit accumulator lets the compiler
// add sixteen or more bytes per instruction.
inline uint8_t additiveSum(const uint8_t *data, size_t len) {
  uint8_t sum = 0;
  for (size_t i = 0; i < len; ++i) {
    sum = static_cast<uint8_t>(sum + data[i]);
  }
  return sum;
}

// Whether the last byte of a frame is the sum of all the bytes before it.
inline bool checksumHolds(const uint8_t *frame, size_t frameLen) {
  return additiveSum(frame, frameLen - 1) == frame[frameLen - 1];
}

// Offset of the first `byte` in data[at..len-1], at < len, or len when there
// is none. Frames mostly follow one another, so the first byte is worth a
// look before a call to memchr.
inline int findByte(const uint8_t *data, int at, int len, uint8_t byte) {
  if (data[at] == byte) {
    return at;
  }
  const void *found = memchr(data + at, byte, static_cast<size_t>(len - at));
  return found == nullptr ? len : static_cast<int>(static_cast<const uint8_t *>(found) - data);
}

}  // namespace norvak_qel

#endif
