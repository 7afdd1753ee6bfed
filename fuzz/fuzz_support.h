/* SPDX-License-Identifier: MIT */
// Shared by the fuzz targets: the input chooses how the stream is split into
// chunks, buffers are heap blocks of exactly their documented size so that a
// one-byte overrun is caught, and any difference from the reference model
// aborts with a message.
#ifndef NORVAK_QEL_FUZZ_SUPPORT_H
#define NORVAK_QEL_FUZZ_SUPPORT_H

#include <fuzzer/FuzzedDataProvider.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

inline void require(bool holds, const char *what) {
  if (!holds) {
    fprintf(stderr, "library and model differ: %s\n", what);
    abort();
  }
}

// A heap block of exactly `size` bytes holding a copy of `source`.
class ExactBlock {
 public:
  ExactBlock(const uint8_t *source, size_t size)
      : bytes_(static_cast<uint8_t *>(malloc(size))), size_(size) {
    if (size > 0) {
      memcpy(bytes_, source, size);
    }
  }
  ~ExactBlock() { free(bytes_); }
  ExactBlock(const ExactBlock &) = delete;
  ExactBlock &operator=(const ExactBlock &) = delete;

  uint8_t *data() { return bytes_; }
  bool equals(const uint8_t *other) const {
    return size_ == 0 || memcmp(bytes_, other, size_) == 0;
  }
  void copyTo(uint8_t *other) const {
    if (size_ > 0) {
      memcpy(other, bytes_, size_);
    }
  }

 private:
  uint8_t *bytes_;
  size_t size_;
};

// The next chunk of the stream: a length the input chooses (0 to 255), then
// up to that many bytes. Returns false when the input is used up.
inline bool nextChunk(FuzzedDataProvider &input, std::vector<uint8_t> &chunk) {
  if (input.remaining_bytes() == 0) {
    return false;
  }
  const auto len = input.ConsumeIntegral<uint8_t>();
  chunk = input.ConsumeBytes<uint8_t>(len);
  return true;
}

// Runs one decoder over the stream the input describes, chunk after chunk.
// `beforeChunk()` may first consume input to change the decoder's settings;
// `decodeChunk(stream, chunk)` then runs the library on `stream`, a heap block
// of exactly the chunk's size, and the model on `chunk`, and compares them.
// No call may write to the chunk it is given.
template <class DecodeChunk, class BeforeChunk>
void forEachChunk(FuzzedDataProvider &input, DecodeChunk decodeChunk, BeforeChunk beforeChunk) {
  std::vector<uint8_t> chunk;
  while (input.remaining_bytes() > 0) {
    beforeChunk();
    if (!nextChunk(input, chunk)) {
      break;
    }
    ExactBlock stream(chunk.data(), chunk.size());
    decodeChunk(stream, chunk);
    require(stream.equals(chunk.data()), "the chunk was written");
  }
}

template <class DecodeChunk>
void forEachChunk(FuzzedDataProvider &input, DecodeChunk decodeChunk) {
  forEachChunk(input, decodeChunk, [] {});
}

#endif
