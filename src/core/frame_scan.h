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

// How a scan takes in many bytes at once. Where registers are 64 bits wide,
// the processor mostly has vector units too, and a plain loop over bytes,
// which the compiler turns into vector steps, is the fastest (kVectors). A
// 32-bit processor such as a Cortex-M3 may have none, and runs such a loop a
// byte at a time: there four bytes go into one 32-bit word and are summed or
// compared in its lanes (kWords). Both give the same results; the build takes
// the one that suits its target, and the tests run both on every host.
enum class Reading : uint8_t { kVectors, kWords };
constexpr Reading kNativeReading = UINTPTR_MAX > 0xFFFFFFFFU ? Reading::kVectors : Reading::kWords;

// Four bytes in the host's own order, in one load where the host allows it,
// unaligned included. Sums and tests for a byte in every lane do not depend on
// the order; a plain copy is also what compilers inline at any optimisation.
inline uint32_t load32(const uint8_t *at) {
  uint32_t word = 0;
  memcpy(&word, at, sizeof word);
  return word;
}

// Sum modulo 256 of the 4 * `words` bytes from data, in 32-bit words: three
// instructions and a load per word. `even` gathers bytes 0 and 2 of each word
// in two 16-bit lanes, and the whole words' sum less `even` is what bytes 1
// and 3 gather, shifted by 8. Byte 0 and byte 1 gather at most 255 per word
// each in the low lane, so up to 128 words sum without a carry out of it; what
// the top of each sum loses is a multiple of 256 there. foldLanes adds the
// lanes up.
inline uint8_t foldLanes(uint32_t all, uint32_t even) {
  const uint32_t lanes = even + ((all - even) >> 8);
  return static_cast<uint8_t>(lanes + (lanes >> 16));
}

inline uint8_t sumOfWords(const uint8_t *data, size_t words) {
  uint32_t all = 0;
  uint32_t even = 0;
  // Two words a turn: where the compiler optimises for size it unrolls
  // nothing, and a loop's own test and jump cost as much as a word.
  size_t i = 0;
  for (; i + 2 <= words; i += 2) {
    const uint32_t first = load32(data + 4 * i);
    const uint32_t second = load32(data + 4 * i + 4);
    all += first + second;
    even += (first & 0x00FF00FFU) + (second & 0x00FF00FFU);
  }
  if (i < words) {
    const uint32_t last = load32(data + 4 * i);
    all += last;
    even += last & 0x00FF00FFU;
  }
  return foldLanes(all, even);
}

// The same for a count of words fixed when compiled, written out word by word:
// a compiler that optimises for size keeps a loop over a constant count, whose
// test and jump, and the call around it, cost as much again as the sum.
template <size_t words>
inline void gatherWords(const uint8_t *data, uint32_t &all, uint32_t &even) {
  if constexpr (words != 0) {
    const uint32_t word = load32(data);
    all += word;
    even += word & 0x00FF00FFU;
    gatherWords<words - 1>(data + 4, all, even);
  }
}

template <size_t words>
inline uint8_t sumOfFixedWords(const uint8_t *data) {
  static_assert(words <= 128, "the low lane of `even` carries out past 128 words");
  uint32_t all = 0;
  uint32_t even = 0;
  gatherWords<words>(data, all, even);
  return foldLanes(all, even);
}

// The checksum of a frame of `frameLen` bytes, `room` readable. With vectors,
// a 32-byte window that holds the summed bytes is summed whole with the rest
// masked off: a few vector steps, with no loop exit on the frame's length to
// mispredict. With words, whole words and then the last few bytes.
template <Reading reading = kNativeReading>
inline bool checksumHoldsIn(const uint8_t *frame, size_t frameLen, size_t room) {
  constexpr size_t kWindow = 32;
  const size_t summed = frameLen - 1;
  if constexpr (reading == Reading::kWords) {
    const size_t whole = summed / 4 * 4;
    return static_cast<uint8_t>(sumOfWords(frame, summed / 4) +
                                additiveSum(frame + whole, summed - whole)) == frame[summed];
  }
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

// Marks the zero bytes of `word`: a borrow can mark a byte only above a zero
// byte, so the marks are 0 exactly when no byte is.
constexpr uint32_t zeroBytes(uint32_t word) { return (word - 0x01010101U) & ~word & 0x80808080U; }

// Offset of the first `byte` in data[at..len-1], at < len, or len if none. A
// frame mostly follows another, so the first byte is worth a look first.
// With vectors, memchr takes the rest. In words, eight bytes a turn from two
// loads at any alignment: the C library of a small processor mostly searches
// a word a turn after a byte-wise walk to alignment, and a search here runs
// over a frame or two, too short for that walk to pay.
template <Reading reading = kNativeReading>
inline size_t findByte(const uint8_t *data, size_t at, size_t len, uint8_t byte) {
  if (data[at] == byte) {
    return at;
  }
  if constexpr (reading == Reading::kWords) {
    const uint32_t bytes = byte * 0x01010101U;
    ++at;
    while (len - at >= 8 &&
           (zeroBytes(load32(data + at) ^ bytes) | zeroBytes(load32(data + at + 4) ^ bytes)) == 0) {
      at += 8;
    }
    // The byte lies in the next 8, or the chunk ends within them: a word with
    // no match is passed at once, and at most 4 bytes are then tried in turn.
    if (len - at >= 4 && zeroBytes(load32(data + at) ^ bytes) == 0) {
      at += 4;
    }
    while (at < len && data[at] != byte) {
      ++at;
    }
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
// a few bytes before it to hunt on from. Only the 1st, 3rd, ... of a run of
// sync bytes from `at` begins a pair: the others are dropped kind bytes.
// `start` is a candidate pair's first byte; returns whether it begins one.
inline bool beginsPair(const uint8_t *data, size_t from, size_t start, uint8_t sync) {
  size_t run = 1;
  while (run <= start - from && data[start - run] == sync) {
    ++run;
  }
  return run % 2 == 1;
}

// The place to hunt on from when the search stops at `at`: before any sync
// bytes that end the stretch searched, whose pairs the machine must see.
inline size_t backToTheRun(const uint8_t *data, size_t from, size_t at, uint8_t sync) {
  while (at > from && data[at - 1] == sync) {
    --at;
  }
  return at;
}

// The pair search in 32-bit words: four places at a time from two
// overlapping loads, with no call. A 32-bit processor tests a word in about the
// time memchr takes, and passes over the sync bytes of other kinds' frames
// without stopping. It stops under 5 bytes before the chunk's end.
inline size_t findPairInWords(const uint8_t *data, size_t at, size_t len, uint8_t sync,
                              uint8_t kind) {
  const size_t from = at;
  const uint32_t syncs = sync * 0x01010101U;
  const uint32_t kinds = kind * 0x01010101U;
  while (len - at > 4) {
    if (zeroBytes((load32(data + at) ^ syncs) | (load32(data + at + 1) ^ kinds)) == 0) {
      at += 4;
      continue;
    }
    // Rare but where a frame begins: the four places are tried in turn, which
    // needs no byte order.
    while (data[at] != sync || data[at + 1] != kind) {
      ++at;
    }
    if (beginsPair(data, from, at, sync)) {
      return at;
    }
    at += 2;
  }
  return backToTheRun(data, from, at, sync);
}

// The pair search of a machine of one kind. With vectors, a window of 32
// places costs a few vector steps, not memchr and a branch per frame; it stops
// under 33 bytes before the chunk's end.
template <Reading reading = kNativeReading>
inline size_t findPair(const uint8_t *data, size_t at, size_t len, uint8_t sync, uint8_t kind) {
  if constexpr (reading == Reading::kWords) {
    return findPairInWords(data, at, len, sync, kind);
  }
  constexpr size_t kSpan = 32;
  const size_t from = at;
  at = findByte<reading>(data, at, len, sync);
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
    if (beginsPair(data, from, start, sync)) {
      return start;
    }
    at = start + 2;
  }
  return backToTheRun(data, from, at, sync);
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

// Copies 4 * `words` bytes between places apart, word by word with no loop:
// a compiler that optimises for size copies a constant length in a loop.
template <size_t words>
inline void copyFixedWords(uint8_t *to, const uint8_t *from) {
  if constexpr (words != 0) {
    const uint32_t word = load32(from);
    memcpy(to, &word, sizeof word);
    copyFixedWords<words - 1>(to + 4, from + 4);
  }
}

// The same for a length fixed when compiled: the whole frame is read before any
// of it is written, as safe under overlap, in a few vector loads and stores.
// In words that copy goes through memory, twice the loads and stores: a record
// that lies apart from the frame, as it mostly does, is copied straight.
template <size_t len, Reading reading = kNativeReading>
inline void deliverFixedFrame(uint8_t *record, const uint8_t *frame) {
  if constexpr (reading == Reading::kWords) {
    static_assert(len % 4 == 0, "a fixed frame is copied in whole words");
    // Addresses as numbers, so that a record in another object compares too.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    const auto to = reinterpret_cast<uintptr_t>(record);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    const auto from = reinterpret_cast<uintptr_t>(frame);
    if (to - from >= len && from - to >= len) {
      copyFixedWords<len / 4>(record, frame);
      return;
    }
  }
  uint8_t whole[len];
  memcpy(whole, frame, len);
  memcpy(record, whole, len);
}

}  // namespace norvak_qel

#endif
