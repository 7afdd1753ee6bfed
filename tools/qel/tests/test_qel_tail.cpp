// SPDX-License-Identifier: MIT
// The capture room in process: the frame a decode names when its input ends
// in the middle of one, checked against what the stream library counts, of
// the unit's direction and of the host's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/capture_decoder.h"
#include "norvak_qel_common.h"
#include "norvak_qel_stream.h"
#include "stream_feed.h"
#include "test_support.h"

namespace {

struct TailCase {
  const char *name;
  Bytes bytes;
  const char *unfinished;  // as CaptureDecoder says it; "" for nothing held
  uint64_t held;
  friend void PrintTo(const TailCase &c, std::ostream *os) { *os << c.name; }
};

// The bytes a stream of every kind neither counts as outside frames nor
// covers with a valid frame: what it still holds.
uint64_t uncounted(const Bytes &bytes) {
  norvak_qel_stream s;
  norvak_qelStreamInit(&s, kState | kTarget | kReply);
  FramedBytes framed;
  framed.add(feedChunk(s, bytes.data(), bytes.size()));
  norvak_qel_counts counts;
  norvak_qelStreamCounts(&s, &counts);
  return counts.bytes - counts.unframed - (bytes.size() - framed.unmarkedBefore(bytes.size()));
}

class Tail : public ::testing::TestWithParam<TailCase> {};

TEST_P(Tail, NamesWhatTheStreamStillHolds) {
  const TailCase &c = GetParam();
  EXPECT_EQ(uncounted(c.bytes), c.held);
  // Fed whole and a byte at a time, as a file and a serial line bring it.
  for (const size_t piece : {c.bytes.size(), size_t{1}}) {
    qel::CaptureDecoder decoder;
    for (size_t at = 0; at < c.bytes.size(); at += piece) {
      decoder.feed(c.bytes.data() + at, std::min(piece, c.bytes.size() - at));
    }
    EXPECT_EQ(decoder.bytesRead(), c.bytes.size());
    EXPECT_EQ(decoder.unfinished(), c.unfinished) << "pieces of " << piece;
  }
}

Bytes twentyOfATarget() {
  Bytes bytes = recordFrame(NORVAK_QEL_KIND_TARGET, 9);
  bytes.resize(20);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, Tail,
    ::testing::Values(TailCase{"Nothing", recordFrame(NORVAK_QEL_KIND_STATE, 1), "", 0},
                      TailCase{"NothingAfterNoise", {0x01, 0x02, 0x03}, "", 0},
                      TailCase{"LoneSync", concat({recordFrame(NORVAK_QEL_KIND_STATE, 1), {0xEE}}),
                               "the start of a frame: 1 byte from offset 32", 1},
                      TailCase{"SyncAndKind",
                               {0x00, 0xEE, NORVAK_QEL_KIND_STATE},
                               "an unfinished state frame: 2 of 32 bytes from offset 1",
                               2},
                      TailCase{"TwentyOf32", concat({{0x07, 0x07}, twentyOfATarget()}),
                               "an unfinished target frame: 20 of 32 bytes from offset 2", 20},
                      TailCase{"ReplyBeforeItsLength",
                               concat({recordFrame(NORVAK_QEL_KIND_TARGET, 2),
                                       {0xEE, NORVAK_QEL_KIND_REPLY, 0x44}}),
                               "an unfinished reply frame: 3 of 5 or more bytes from offset 32", 3},
                      TailCase{"ReplyAfterItsLength",
                               {0xEE, NORVAK_QEL_KIND_REPLY, 0x44, 0x00, 0x4B, 0xEE,
                                NORVAK_QEL_KIND_REPLY, 0x44, 0x02, 0x01},
                               "an unfinished reply frame: 5 of 7 bytes from offset 5",
                               5}),
    CaseName());

struct HostTailCase {
  const char *name;
  Bytes bytes;
  const char *unfinished;
  friend void PrintTo(const HostTailCase &c, std::ostream *os) { *os << c.name; }
};

Bytes commandFrame() {
  Bytes frame(NORVAK_QEL_FRAME_SIZE);
  norvak_qelCmd(frame.data(), 0x33);
  return frame;
}

Bytes commandAndPart(size_t part) {
  Bytes bytes = concat({commandFrame(), commandFrame()});
  bytes.resize(NORVAK_QEL_FRAME_SIZE + part);
  return bytes;
}

class HostTail : public ::testing::TestWithParam<HostTailCase> {};

// A decode of the host's direction (--commands) names a command frame cut
// short as one of 16 bytes, whichever way its bytes came.
TEST_P(HostTail, NamesTheCommandFrameItHolds) {
  const HostTailCase &c = GetParam();
  for (const size_t piece : {c.bytes.size(), size_t{1}}) {
    qel::CaptureDecoder decoder(qel::Direction::kOutbound);
    for (size_t at = 0; at < c.bytes.size(); at += piece) {
      decoder.feed(c.bytes.data() + at, std::min(piece, c.bytes.size() - at));
    }
    EXPECT_EQ(decoder.bytesRead(), c.bytes.size());
    EXPECT_EQ(decoder.unfinished(), c.unfinished) << "pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, HostTail,
    ::testing::Values(HostTailCase{"Nothing", commandFrame(), ""},
                      HostTailCase{"LoneSync", commandAndPart(1),
                                   "the start of a frame: 1 byte from offset 16"},
                      HostTailCase{"FiveOf16", commandAndPart(5),
                                   "an unfinished command frame: 5 of 16 bytes from offset 16"},
                      HostTailCase{"FifteenOf16", concat({{0x01}, commandAndPart(15)}),
                                   "an unfinished command frame: 15 of 16 bytes from offset 17"}),
    CaseName());

}  // namespace
