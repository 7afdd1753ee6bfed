/* SPDX-License-Identifier: MIT */
// What the source units share to scan frames: the additive sum, the searches
// for a frame's first bytes, the gathering of a partial frame and the copy of
// a finished one, inline so that each caller's loop is compiled for its own.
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

// The checksum of a frame of `frameLen` bytes, `room` readable. A 32-byte window
// that holds the summed bytes is summed whole with the rest masked off: a few
// vector steps, with no loop exit on the frame's length to mispredict.
inline bool checksumHoldsIn(const uint8_t *frame, size_t frameLen, size_t room) {
  constexpr size_t kWindow = 32;
  const size_t summed = frameLen - 1;
  if (summed > kWindow || room < kWindow) {
    return additiveSum(frame, summed) == frame[summed];
  }
  static constexpr uint8_t kKeep[2 * kWindow] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const uint8_t *keep = kKeep + kWindow - summed;
  uint8_t sum = 0;
  for (size_t i = 0; i < kWindow; ++i) {
    sum = static_cast<uint8_t>(sum + (frame[i] & keep[i]));
  }
  return sum == frame[summed];
}

// Offset of the first `byte` in data[at..len-1], at < len, or len if none. A
// frame mostly follows another, so the first byte is worth a look first.
inline size_t findByte(const uint8_t *data, size_t at, size_t len, uint8_t byte) {
  if (data[at] == byte) {
    return at;
  }
  const void *found = memchr(data + at, byte, len - at);
  return found == nullptr ? len : static_cast<size_t>(static_cast<const uint8_t *>(found) - data);
}

// Eight bytes, the first lowest on every host: one load where the host allows.
inline uint64_t loadWord(const uint8_t *at) {
  return uint64_t{at[0]} | uint64_t{at[1]} << 8 | uint64_t{at[2]} << 16 | uint64_t{at[3]} << 24 |
         uint64_t{at[4]} << 32 | uint64_t{at[5]} << 40 | uint64_t{at[6]} << 48 |
         uint64_t{at[7]} << 56;
}

// Where a machine hunting from `at` < len, taking `sync` and then dropping any
// byte but `kind`, finds that pair: its first byte, the chunk's end or a place
// under 33 bytes before it to hunt on from. A window of 32 places costs a few
// vector steps, not memchr and a branch per frame. Only the 1st, 3rd, ... of a
// run of sync bytes from `at` begins a pair: the others are dropped kind bytes.
inline size_t findPair(const uint8_t *data, size_t at, size_t len, uint8_t sync, uint8_t kind) {
  constexpr size_t kSpan = 32;
  const size_t from = at;
  at = findByte(data, at, len, sync);
  while (len - at > kSpan) {
    uint8_t marks[kSpan];
    for (size_t i = 0; i < kSpan; ++i) {
      marks[i] = ((data[at + i] ^ sync) | (data[at + i + 1] ^ kind)) == 0 ? 0x80 : 0;
    }
    const uint64_t w0 = loadWord(marks);
    const uint64_t w1 = loadWord(marks + 8);
    const uint64_t w2 = loadWord(marks + 16);
    const uint64_t w3 = loadWord(marks + 24);
    const size_t first = w0 != 0 ? 0 : w1 != 0 ? 8 : w2 != 0 ? 16 : 24;
    const uint64_t word = w0 != 0 ? w0 : w1 != 0 ? w1 : w2 != 0 ? w2 : w3;
    if (word == 0) {
      at += kSpan;
      continue;
    }
    // The lowest mark, moved to bit 8n, times a constant whose top byte reads n.
    const uint64_t lowest = (word & (0 - word)) >> 7;
    const size_t start = at + first + static_cast<size_t>((lowest * 0x0001020304050607ULL) >> 56);
    size_t run = 1;
    while (run <= start - from && data[start - run] == sync) {
      ++run;
    }
    if (run % 2 == 1) {
      return start;
    }
    at = start + 2;
  }
  while (at > from && data[at - 1] == sync) {
    --at;
  }
  return at;
}

// Copies as much of a frame's remaining bytes as the chunk holds into
// buff[filled..total-1] and moves `at` past them. Returns the new fill
// position.
inline size_t fillFrame(uint8_t *buff, size_t filled, size_t total, const uint8_t *data, size_t &at,
                        size_t len) {
  const size_t wanted = total - filled;
  const size_t available = len - at;
  const size_t taken = wanted < available ? wanted : available;
  // The analyzer cannot see that a chunk with bytes left has a non-null data.
  // NOLINTNEXTLINE(clang-analyzer-core.NonNullParamChecker)
  memcpy(buff + filled, data + at, taken);
  at += taken;
  return filled + taken;
}

// Copies a finished frame to the caller's record. A frame checked where it
// lies in the chunk may overlap the record when the caller decodes in place;
// memmove then leaves the record holding the frame as it was read, which is
// what a copy from an assembly buffer gives.
inline void deliverFrame(uint8_t *record, const uint8_t *frame, size_t len) {
  // 16 to 32 bytes go as two overlapping 16-byte copies, both read first.
  constexpr size_t kHalf = 16;
  if (len >= kHalf && len <= 2 * kHalf) {
    uint8_t head[kHalf];
    uint8_t tail[kHalf];
    memcpy(head, frame, kHalf);
    memcpy(tail, frame + len - kHalf, kHalf);
    memcpy(record, head, kHalf);
    memcpy(record + len - kHalf, tail, kHalf);
    return;
  }
  memmove(record, frame, len);
}

// The same for a length fixed when compiled: the whole frame is read before any
// of it is written, as safe under overlap, in a few vector loads and stores.
template <size_t len>
inline void deliverFixedFrame(uint8_t *record, const uint8_t *frame) {
  uint8_t whole[len];
  memcpy(whole, frame, len);
  memcpy(record, whole, len);
}

}  // namespace norvak_qel

#endif
