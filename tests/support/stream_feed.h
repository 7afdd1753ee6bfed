/* SPDX-License-Identifier: MIT */
// What the stream library's tests share: the kinds a stream takes, a stream's
// mode, the loop the header documents for one chunk, its counts as a list, the
// byte-wise union of the frames found, and small frames built by hand.
#ifndef NORVAK_QEL_STREAM_FEED_H
#define NORVAK_QEL_STREAM_FEED_H

#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>

#include <array>
#include <vector>

#include "norvak_qel_common.h"
#include "norvak_qel_stream.h"
#include "stream_model.h"
#include "telemetry_stream.h"
#include "test_support.h"

using Found = model::StreamFrame;

constexpr unsigned kState = NORVAK_QEL_STREAM_STATE;
constexpr unsigned kTarget = NORVAK_QEL_STREAM_TARGET;
constexpr unsigned kReply = NORVAK_QEL_STREAM_REPLY;

struct Mode {
  unsigned kinds;  // 0: header-matched
  Bytes header;
  uint8_t msgLen;
};

inline void initStream(norvak_qel_stream &s, const Mode &mode) {
  if (mode.kinds == 0) {
    ASSERT_EQ(norvak_qelStreamInitHeader(&s, mode.header.data(),
                                         static_cast<uint8_t>(mode.header.size()), mode.msgLen),
              1);
  } else {
    ASSERT_EQ(norvak_qelStreamInit(&s, mode.kinds), 1);
  }
}

// Every frame of one chunk, through the loop the header documents.
inline std::vector<Found> feedChunk(norvak_qel_stream &s, const uint8_t *data, size_t len) {
  std::vector<Found> frames;
  norvak_qel_frame f;
  size_t at = 0;
  do {
    const size_t taken = norvak_qelStreamFeed(&s, data + at, len - at, &f);
    EXPECT_LE(taken, len - at);
    at += taken;
    if (f.length != 0) {
      frames.push_back({f.offset, f.kind, Bytes(f.data, f.data + f.length)});
    }
  } while (f.length != 0);
  EXPECT_EQ(at, len);
  return frames;
}

// The counts of frames found and refused, every field but `bytes` and
// `unframed`, in the header's order.
inline std::array<uint64_t, 9> frameCounts(const norvak_qel_counts &c) {
  return {c.state,      c.target,    c.reply,      c.header,      c.bad_state,
          c.bad_target, c.bad_reply, c.bad_header, c.long_replies};
}

// The bytes of a stream that valid frames cover, each marked once however
// many frames share it. Asked again and again as a stream goes on, it counts
// on from where it last counted while no frame reaches back before that.
class FramedBytes {
 public:
  void add(const Found &frame) {
    const auto end = static_cast<size_t>(frame.offset + frame.data.size());
    if (marked_.size() < end) {
      marked_.resize(end, 0);
    }
    for (auto i = static_cast<size_t>(frame.offset); i < end; ++i) {
      marked_[i] = 1;
    }
    if (frame.offset < countedTo_) {
      countedTo_ = 0;
      unmarked_ = 0;
    }
  }
  void add(const std::vector<Found> &frames) {
    for (const Found &f : frames) {
      add(f);
    }
  }
  // Bytes before `decided` that no frame covers.
  uint64_t unmarkedBefore(size_t decided) {
    if (decided < countedTo_) {
      countedTo_ = 0;
      unmarked_ = 0;
    }
    for (; countedTo_ < decided; ++countedTo_) {
      unmarked_ += countedTo_ < marked_.size() && marked_[countedTo_] != 0 ? 0U : 1U;
    }
    return unmarked_;
  }

 private:
  std::vector<uint8_t> marked_;
  size_t countedTo_ = 0;
  uint64_t unmarked_ = 0;
};

// A state or target frame: `fill` for every data byte, and its checksum.
inline Bytes recordFrame(uint8_t kind, uint8_t fill) {
  Bytes frame(NORVAK_QEL_RECORD_SIZE, fill);
  frame[0] = 0xEE;
  frame[1] = kind;
  frame[31] = telemetry::sum8(frame.data(), 31);
  return frame;
}

inline Bytes stateFrame(uint8_t fill) { return recordFrame(NORVAK_QEL_KIND_STATE, fill); }

// Makes the checksum of frame[0..len-1] hold again by setting byte `free`
// (the checksum byte itself, or a byte no frame inside it uses).
inline void balance(uint8_t *frame, size_t len, size_t free) {
  frame[free] = 0;
  const uint8_t sum = telemetry::sum8(frame, len - 1);
  frame[free] = static_cast<uint8_t>(free == len - 1 ? sum : frame[len - 1] - sum);
}

#endif
