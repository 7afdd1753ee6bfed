// SPDX-License-Identifier: MIT
// Telemetry decoders: state, target, combined and reply frames, checked on
// the edge cases that matter and against the literal reference model.
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "reference_model.h"
#include "telemetry_stream.h"
#include "test_support.h"

namespace {

using telemetry::Kind;

// A 32-byte frame of the given kind whose data bytes are all `fill`.
Bytes fixedFrame(uint8_t kind, uint8_t fill = 0x00) {
  Bytes frame(32, fill);
  frame[0] = 0xEE;
  frame[1] = kind;
  frame[31] = norvak_ADD8(frame.data(), 31);
  return frame;
}

const Bytes kState = fixedFrame(NORVAK_QEL_KIND_STATE);
const Bytes kState2 = fixedFrame(NORVAK_QEL_KIND_STATE, 0x21);
const Bytes kTarget = fixedFrame(NORVAK_QEL_KIND_TARGET);
const Bytes kTarget2 = fixedFrame(NORVAK_QEL_KIND_TARGET, 0x42);

Bytes corrupted(Bytes frame) {
  frame.back() = static_cast<uint8_t>(frame.back() + 1);
  return frame;
}

Bytes head(const Bytes &frame, size_t len) { return Bytes(frame.data(), frame.data() + len); }
Bytes tail(const Bytes &frame, size_t from) {
  return Bytes(frame.data() + from, frame.data() + frame.size());
}

TEST(FrameBytes, ZeroDataFramesHaveTheKnownChecksums) {
  EXPECT_EQ(kState.back(), 0x04);
  EXPECT_EQ(kTarget.back(), 0x06);
}

using SingleDecoder = int (*)(uint8_t *, const uint8_t *, uint8_t);

int feedChunks(SingleDecoder decode, uint8_t *out, const std::vector<Bytes> &chunks,
               std::vector<int> *perCall) {
  int total = 0;
  for (const Bytes &chunk : chunks) {
    const int got = decode(out, chunk.data(), static_cast<uint8_t>(chunk.size()));
    perCall->push_back(got);
    total += got;
  }
  return total;
}

struct SingleCase {
  const char *name;
  friend void PrintTo(const SingleCase &c, std::ostream *os) { *os << c.name; }
  SingleDecoder decode;
  std::vector<Bytes> chunks;
  std::vector<int> results;  // per call
  Bytes record;              // what the record holds afterwards; empty: untouched
};

class SingleKindDecoder : public DecoderTest, public ::testing::WithParamInterface<SingleCase> {};

TEST_P(SingleKindDecoder, CompletesTheExpectedFrames) {
  const SingleCase &c = GetParam();
  uint8_t record[NORVAK_QEL_REPLY_BUFFER_SIZE + 4];
  memset(record, 0xCC, sizeof record);
  std::vector<int> results;
  feedChunks(c.decode, record, c.chunks, &results);
  EXPECT_EQ(results, c.results);
  const Bytes expected = c.record.empty() ? Bytes(NORVAK_QEL_RECORD_SIZE, 0xCC) : c.record;
  EXPECT_EQ(hex(record, expected.size()), hex(expected));
  EXPECT_EQ(hex(record + expected.size(), 4), "CC CC CC CC") << "wrote past the frame";
}

const SingleDecoder kStateDecoder = norvak_qelMsgDecodeState;
const SingleDecoder kTargetDecoder = norvak_qelMsgDecodeTarget;
const SingleDecoder kReplyDecoder = norvak_qelMsgDecodeCmdReply;

INSTANTIATE_TEST_SUITE_P(
    State, SingleKindDecoder,
    ::testing::Values(
        SingleCase{"StrayByteThenFrame", kStateDecoder, {concat({{0x00}, kState})}, {1}, kState},
        SingleCase{"SplitTenAndTwentyTwo",
                   kStateDecoder,
                   {head(kState, 10), tail(kState, 10)},
                   {0, 1},
                   kState},
        SingleCase{
            "SplitBetweenSyncBytes", kStateDecoder, {{0xEE}, tail(kState, 1)}, {0, 1}, kState},
        SingleCase{
            "TwoFramesKeepTheLast", kStateDecoder, {concat({kState, kState2})}, {2}, kState2},
        SingleCase{"BadChecksumThenGood",
                   kStateDecoder,
                   {concat({corrupted(kState2), kState})},
                   {1},
                   kState},
        SingleCase{"BadChecksumOnly", kStateDecoder, {corrupted(kState)}, {0}, {}},
        SingleCase{"RepeatedSyncResets", kStateDecoder, {concat({{0xEE}, kState})}, {0}, {}},
        SingleCase{"KindMustFollowSyncAtOnce",
                   kStateDecoder,
                   {concat({{0xEE, 0x01, 0x02}, tail(kState, 1)})},
                   {0},
                   {}},
        SingleCase{
            "TargetFramesAreIgnored", kStateDecoder, {concat({kTarget, kState2})}, {1}, kState2},
        SingleCase{"EmptyChunk", kStateDecoder, {{}}, {0}, {}}),
    CaseName());

// The target decoder drops a sync byte that its kind byte does not follow at
// once, exactly as the state decoder does.
INSTANTIATE_TEST_SUITE_P(
    Target, SingleKindDecoder,
    ::testing::Values(
        SingleCase{"OneFrame", kTargetDecoder, {kTarget}, {1}, kTarget},
        SingleCase{
            "TwoFramesKeepTheLast", kTargetDecoder, {concat({kTarget, kTarget2})}, {2}, kTarget2},
        SingleCase{"BadChecksumThenGood",
                   kTargetDecoder,
                   {concat({corrupted(kTarget), kTarget2})},
                   {1},
                   kTarget2},
        SingleCase{"BytesBetweenSyncAndKind",
                   kTargetDecoder,
                   {concat({{0xEE, 0x01, 0x02}, tail(kTarget, 1)})},
                   {0},
                   {}},
        SingleCase{"RepeatedSyncResets", kTargetDecoder, {concat({{0xEE}, kTarget})}, {0}, {}},
        // A state frame's 0x18 data bytes must not start a target frame that
        // swallows the real one behind it.
        SingleCase{"StateFrameWithKindBytesInside",
                   kTargetDecoder,
                   {concat({fixedFrame(NORVAK_QEL_KIND_STATE, 0x18), kTarget2})},
                   {1},
                   kTarget2},
        SingleCase{
            "SplitBetweenSyncBytes", kTargetDecoder, {{0xEE}, tail(kTarget, 1)}, {0, 1}, kTarget},
        SingleCase{"EmptyChunk", kTargetDecoder, {{}}, {0}, {}}),
    CaseName());

const Bytes kReply = {0xEE, 0x19, 0x33, 0x03, 0x01, 0x02, 0x03, 0x43};
const Bytes kShortReply = {0xEE, 0x19, 0x44, 0x00, 0x4B};

Bytes longestReply() {
  Bytes data(123);
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<uint8_t>(i);
  }
  return telemetry::replyFrame(0x55, data);
}

// A reply announcing 124 data bytes, with a valid reply hidden in its data.
Bytes oversizedReply() {
  Bytes frame =
      concat({{0xEE, 0x19, 0x00, 124}, kShortReply, Bytes(124 - kShortReply.size(), 0x00)});
  frame.push_back(norvak_ADD8(frame.data(), static_cast<uint16_t>(frame.size())));
  return frame;
}

INSTANTIATE_TEST_SUITE_P(
    Reply, SingleKindDecoder,
    ::testing::Values(
        SingleCase{"ThreeDataBytes", kReplyDecoder, {kReply}, {1}, kReply},
        SingleCase{"Shortest", kReplyDecoder, {kShortReply}, {1}, kShortReply},
        SingleCase{"BadChecksumThenShort",
                   kReplyDecoder,
                   {concat({corrupted(kReply), kShortReply})},
                   {1},
                   kShortReply},
        SingleCase{"SplitAfterLengthByte",
                   kReplyDecoder,
                   {head(kReply, 4), tail(kReply, 4)},
                   {0, 1},
                   kReply},
        SingleCase{"RepeatedSyncResets", kReplyDecoder, {concat({{0xEE}, kReply})}, {0}, {}},
        // Bytes beyond the last reply keep what the longer one left there.
        SingleCase{"TwoRepliesKeepTheLast",
                   kReplyDecoder,
                   {concat({kReply, kShortReply})},
                   {2},
                   concat({kShortReply, tail(kReply, kShortReply.size())})},
        SingleCase{"LongestFitsTheBuffer", kReplyDecoder, {longestReply()}, {1}, longestReply()},
        // Dropped when its length byte arrives, so its data is hunted through
        // and the reply inside it is found.
        SingleCase{"OversizedIsDropped", kReplyDecoder, {oversizedReply()}, {1}, kShortReply},
        SingleCase{"StateFramesAreIgnored", kReplyDecoder, {concat({kState, kReply})}, {1}, kReply},
        // Long chunks, where the hunt skips 32 places at a time: in a run of
        // sync bytes only the 1st, 3rd, ... can begin a reply, and a sync
        // byte that ends one stretch takes the sync byte after it as its kind
        // byte.
        SingleCase{"ThirdSyncOfARunBeginsTheReply",
                   kReplyDecoder,
                   {concat({Bytes(2, 0xEE), kReply, Bytes(40, 0x00)})},
                   {1},
                   kReply},
        SingleCase{"SecondSyncOfARunIsAKindByte",
                   kReplyDecoder,
                   {concat({{0xEE}, kReply, Bytes(40, 0x00)})},
                   {0},
                   {}},
        SingleCase{"SyncEndingAStretchTakesTheNextAsKind",
                   kReplyDecoder,
                   {concat({{0xEE}, Bytes(30, 0x11), {0xEE}, kReply, kShortReply})},
                   {1},
                   kShortReply}),
    CaseName());

// Every split point of every kind of frame, including between the two sync
// bytes and right before the checksum.
TEST_F(DecoderTest, EverySplitPointCompletesOnce) {
  struct Split {
    SingleDecoder decode;
    Bytes frame;
  };
  const Split splits[] = {{kStateDecoder, kState2},
                          {kTargetDecoder, kTarget2},
                          {kReplyDecoder, kReply},
                          {kReplyDecoder, longestReply()}};
  for (const Split &s : splits) {
    for (size_t cut = 0; cut <= s.frame.size(); ++cut) {
      uint8_t record[NORVAK_QEL_REPLY_BUFFER_SIZE] = {};
      const int first = s.decode(record, s.frame.data(), static_cast<uint8_t>(cut));
      const int second =
          s.decode(record, s.frame.data() + cut, static_cast<uint8_t>(s.frame.size() - cut));
      EXPECT_EQ(first, cut == s.frame.size() ? 1 : 0) << "cut " << cut;
      EXPECT_EQ(second, cut == s.frame.size() ? 0 : 1) << "cut " << cut;
      EXPECT_EQ(hex(record, s.frame.size()), hex(s.frame)) << "cut " << cut;
    }
  }
}

// The reply is copied into a block exactly its own length, so a sanitizer
// catches a write of even one byte beyond it.
TEST_F(DecoderTest, ReplyWritesOnlyItsOwnLength) {
  for (const Bytes &reply : {kShortReply, kReply, longestReply()}) {
    auto out = std::make_unique<uint8_t[]>(reply.size());
    EXPECT_EQ(
        norvak_qelMsgDecodeCmdReply(out.get(), reply.data(), static_cast<uint8_t>(reply.size())),
        1);
    EXPECT_EQ(hex(out.get(), reply.size()), hex(reply));
  }
}

// A host may decode in place, its record overlapping the chunk it passes. The
// result is then what a byte-at-a-time decoder reading the same memory gives:
// the literal model, run on a copy of the same buffer with the same overlap.
using ModelDecoder = int (*)(uint8_t *, const uint8_t *, size_t);

template <uint8_t kind>
int freshFixedKindModel(uint8_t *out, const uint8_t *data, size_t len) {
  model::FixedKindDecoder decoder(kind);
  return decoder.feed(out, data, len);
}

int freshReplyModel(uint8_t *out, const uint8_t *data, size_t len) {
  model::ReplyDecoder decoder;
  return decoder.feed(out, data, len);
}

struct InPlaceCase {
  const char *name;
  friend void PrintTo(const InPlaceCase &c, std::ostream *os) { *os << c.name; }
  SingleDecoder decode;
  ModelDecoder reference;
  Bytes chunk;
  size_t recordAt;  // offsets of the record and of the chunk in one buffer
  size_t chunkAt;
  int frames;
  Bytes record;  // what the record holds afterwards
};

class InPlaceDecoding : public DecoderTest, public ::testing::WithParamInterface<InPlaceCase> {};

TEST_P(InPlaceDecoding, GivesWhatAByteAtATimeDecoderGives) {
  const InPlaceCase &c = GetParam();
  Bytes library(2 * NORVAK_QEL_REPLY_BUFFER_SIZE, 0xCC);
  std::copy(c.chunk.begin(), c.chunk.end(), library.begin() + static_cast<ptrdiff_t>(c.chunkAt));
  Bytes literal = library;
  EXPECT_EQ(c.decode(library.data() + c.recordAt, library.data() + c.chunkAt,
                     static_cast<uint8_t>(c.chunk.size())),
            c.frames);
  EXPECT_EQ(c.reference(literal.data() + c.recordAt, literal.data() + c.chunkAt, c.chunk.size()),
            c.frames);
  EXPECT_EQ(hex(library), hex(literal));
  EXPECT_EQ(hex(library.data() + c.recordAt, c.record.size()), hex(c.record));
}

const ModelDecoder kStateModel = freshFixedKindModel<NORVAK_QEL_KIND_STATE>;
const ModelDecoder kTargetModel = freshFixedKindModel<NORVAK_QEL_KIND_TARGET>;

INSTANTIATE_TEST_SUITE_P(
    Overlaps, InPlaceDecoding,
    ::testing::Values(InPlaceCase{"StateRecordOneByteBeforeTheChunk", kStateDecoder, kStateModel,
                                  kState, 0, 1, 1, kState},
                      InPlaceCase{"StateRecordIsTheChunk", kStateDecoder, kStateModel, kState, 0, 0,
                                  1, kState},
                      InPlaceCase{"TargetRecordInsideTheChunk", kTargetDecoder, kTargetModel,
                                  concat({Bytes(10, 0x00), kTarget2}), 4, 0, 1, kTarget2},
                      // The first record overwrites the second frame's sync before it is
                      // read, so the second frame as sent never arrives.
                      InPlaceCase{"StateRecordAheadOverwritesTheNextFrame", kStateDecoder,
                                  kStateModel, concat({kState, kState2}), 8, 0, 1, kState},
                      InPlaceCase{"ReplyRecordOneByteBeforeTheChunk", kReplyDecoder,
                                  freshReplyModel, kReply, 0, 1, 1, kReply},
                      InPlaceCase{"LongestReplyRecordIsTheChunk", kReplyDecoder, freshReplyModel,
                                  longestReply(), 0, 0, 1, longestReply()},
                      InPlaceCase{"TwoRepliesBehindTheRecord", kReplyDecoder, freshReplyModel,
                                  concat({kReply, kShortReply}), 0, 3, 2,
                                  concat({kShortReply, tail(kReply, kShortReply.size())})}),
    CaseName());

class CombinedDecoder : public DecoderTest {
 protected:
  void prepare() {
    memset(state, 0, sizeof state);
    memset(target, 0, sizeof target);
    state[1] = NORVAK_QEL_KIND_STATE;
    target[1] = NORVAK_QEL_KIND_TARGET;
  }

  int feed(const Bytes &chunk) {
    return norvak_qelMsgDecodeStateAndTarget(state, target, chunk.data(),
                                             static_cast<uint8_t>(chunk.size()));
  }

  uint8_t state[NORVAK_QEL_RECORD_SIZE] = {};
  uint8_t target[NORVAK_QEL_RECORD_SIZE] = {};
};

TEST_F(CombinedDecoder, FillsBothPreparedRecords) {
  prepare();
  EXPECT_EQ(feed(concat({{0x01, 0x02}, kState, kTarget})),
            NORVAK_QEL_GOT_STATE | NORVAK_QEL_GOT_TARGET);
  EXPECT_EQ(hex(state, 32), hex(kState));
  EXPECT_EQ(hex(target, 32), hex(kTarget));
}

TEST_F(CombinedDecoder, UnpreparedRecordsRefuseEveryFrame) {
  EXPECT_EQ(feed(concat({{0x01, 0x02}, kState, kTarget})), 0);
  EXPECT_EQ(hex(state, 32), hex(Bytes(32, 0)));
  EXPECT_EQ(hex(target, 32), hex(Bytes(32, 0)));
}

struct MaskCase {
  const char *name;
  friend void PrintTo(const MaskCase &c, std::ostream *os) { *os << c.name; }
  std::vector<Bytes> chunks;
  std::vector<int> masks;
  Bytes state;  // empty: the prepared record is untouched
  Bytes target;
};

class CombinedCases : public CombinedDecoder, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(CombinedCases, ReportsTheKindsThatArrived) {
  const MaskCase &c = GetParam();
  prepare();
  uint8_t untouchedState[32];
  uint8_t untouchedTarget[32];
  memcpy(untouchedState, state, 32);
  memcpy(untouchedTarget, target, 32);
  std::vector<int> masks;
  for (const Bytes &chunk : c.chunks) {
    masks.push_back(feed(chunk));
  }
  EXPECT_EQ(masks, c.masks);
  EXPECT_EQ(hex(state, 32), c.state.empty() ? hex(untouchedState, 32) : hex(c.state));
  EXPECT_EQ(hex(target, 32), c.target.empty() ? hex(untouchedTarget, 32) : hex(c.target));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, CombinedCases,
    ::testing::Values(
        MaskCase{"StateOnly", {kState}, {NORVAK_QEL_GOT_STATE}, kState, {}},
        MaskCase{"TargetOnly", {kTarget}, {NORVAK_QEL_GOT_TARGET}, {}, kTarget},
        MaskCase{"TwoStatesOneBit", {concat({kState, kState2})}, {1}, kState2, {}},
        MaskCase{"BadTargetThenState",
                 {concat({corrupted(kTarget), kState})},
                 {NORVAK_QEL_GOT_STATE},
                 kState,
                 {}},
        MaskCase{"SplitBetweenSyncBytes", {{0xEE}, tail(kTarget2, 1)}, {0, 2}, {}, kTarget2},
        MaskCase{"RepliesAreIgnored", {concat({kReply, kTarget2})}, {2}, {}, kTarget2},
        MaskCase{"OtherKindResets", {concat({{0xEE, 0x19}, tail(kState, 1)})}, {0}, {}, {}},
        MaskCase{"EmptyChunk", {{}}, {0}, {}, {}}),
    CaseName());

// A state frame and a target frame in fresh streams, one per decoder, with the
// data bytes never 0xEE: every frame must come out of every decoder meant for
// it, whatever else shares the stream.
TEST_F(DecoderTest, MixedStreamLosesNoFrame) {
  telemetry::StreamOptions options;
  options.frames = 6000;
  options.noSyncInData = true;
  const telemetry::Stream stream = telemetry::telemetryStream(2024, options);
  size_t expected[3] = {};
  for (const auto &frame : stream.frames) {
    ++expected[static_cast<int>(frame.kind)];
  }
  ASSERT_GT(expected[static_cast<int>(Kind::Target)], 1000U);

  size_t got[3] = {};
  size_t combined[3] = {};
  uint8_t record[NORVAK_QEL_REPLY_BUFFER_SIZE];
  uint8_t state[32] = {0, NORVAK_QEL_KIND_STATE};
  uint8_t target[32] = {0, NORVAK_QEL_KIND_TARGET};
  // One byte a call, so that no two frames of a kind share a call.
  for (uint8_t byte : stream.bytes) {
    got[0] += static_cast<size_t>(norvak_qelMsgDecodeState(record, &byte, 1));
    got[1] += static_cast<size_t>(norvak_qelMsgDecodeTarget(record, &byte, 1));
    got[2] += static_cast<size_t>(norvak_qelMsgDecodeCmdReply(record, &byte, 1));
    const int mask = norvak_qelMsgDecodeStateAndTarget(state, target, &byte, 1);
    combined[0] += (mask & NORVAK_QEL_GOT_STATE) ? 1 : 0;
    combined[1] += (mask & NORVAK_QEL_GOT_TARGET) ? 1 : 0;
  }
  EXPECT_EQ(got[0], expected[0]);
  EXPECT_EQ(got[1], expected[1]);
  EXPECT_EQ(got[2], expected[2]);
  EXPECT_EQ(combined[0], expected[0]);
  EXPECT_EQ(combined[1], expected[1]);
}

// Feeds the same stream to the library and to the reference model in the same
// chunks and requires the same result and the same records after every call.
class ModelComparison : public DecoderTest {
 protected:
  using ChunkSize = std::function<size_t(size_t remaining)>;

  void compare(const Bytes &stream, const ChunkSize &nextChunk) {
    model::FixedKindDecoder stateModel(NORVAK_QEL_KIND_STATE);
    model::FixedKindDecoder targetModel(NORVAK_QEL_KIND_TARGET);
    model::CombinedDecoder combinedModel;
    model::ReplyDecoder replyModel;
    Records lib;
    Records ref;
    for (size_t at = 0, call = 0; at < stream.size(); ++call) {
      const size_t len = nextChunk(stream.size() - at);
      const uint8_t *chunk = stream.data() + at;
      const auto len8 = static_cast<uint8_t>(len);
      ASSERT_EQ(norvak_qelMsgDecodeState(lib.state, chunk, len8),
                stateModel.feed(ref.state, chunk, len))
          << "call " << call;
      ASSERT_EQ(norvak_qelMsgDecodeTarget(lib.target, chunk, len8),
                targetModel.feed(ref.target, chunk, len))
          << "call " << call;
      ASSERT_EQ(
          norvak_qelMsgDecodeStateAndTarget(lib.combinedState, lib.combinedTarget, chunk, len8),
          combinedModel.feed(ref.combinedState, ref.combinedTarget, chunk, len))
          << "call " << call;
      ASSERT_EQ(norvak_qelMsgDecodeCmdReply(lib.reply, chunk, len8),
                replyModel.feed(ref.reply, chunk, len))
          << "call " << call;
      ASSERT_EQ(0, memcmp(&lib, &ref, sizeof lib)) << "call " << call;
      at += len;
    }
  }

  struct Records {
    Records() {
      memset(this, 0, sizeof *this);
      combinedState[1] = NORVAK_QEL_KIND_STATE;
      combinedTarget[1] = NORVAK_QEL_KIND_TARGET;
    }
    uint8_t state[32];
    uint8_t target[32];
    uint8_t combinedState[32];
    uint8_t combinedTarget[32];
    uint8_t reply[128];
  };

  // Telemetry with sync bytes everywhere, damage, noise and random bytes.
  static Bytes mixedStream(uint64_t seed) {
    telemetry::StreamOptions options;
    options.frames = 3000;
    options.damageRate = 0.05;
    options.noiseRate = 0.2;
    Bytes stream = telemetry::telemetryStream(seed, options).bytes;
    const Bytes noise = telemetry::randomBytes(seed + 1, 20000);
    stream.insert(stream.end(), noise.begin(), noise.end());
    const Bytes more = telemetry::telemetryStream(seed + 2, options).bytes;
    stream.insert(stream.end(), more.begin(), more.end());
    return stream;
  }
};

TEST_F(ModelComparison, WholeChunks) {
  compare(mixedStream(1),
          [](size_t remaining) { return std::min<size_t>(remaining, NORVAK_QEL_CHUNK_MAX); });
}

TEST_F(ModelComparison, ByteByByte) {
  compare(mixedStream(2), [](size_t) { return size_t{1}; });
}

TEST_F(ModelComparison, RandomChunksIncludingEmpty) {
  telemetry::Rng rng(3);
  compare(mixedStream(3),
          [&rng](size_t remaining) { return std::min<size_t>(rng.below(256), remaining); });
}

// State frames with target frames between them, as the unit sends them. A
// sync byte that the kind byte does not follow at once is dropped, so a state
// frame's data cannot start a target frame that swallows the real one.
TEST_F(DecoderTest, TargetFramesSurviveStateFramesAroundThem) {
  telemetry::Rng rng(5);
  Bytes stream;
  int sent = 0;
  for (int i = 0; i < 20000; ++i) {
    const Bytes state = telemetry::fixedFrame(rng, Kind::State, false);
    stream.insert(stream.end(), state.begin(), state.end());
    if (i % 2 == 1) {
      const Bytes target = telemetry::fixedFrame(rng, Kind::Target, false);
      stream.insert(stream.end(), target.begin(), target.end());
      ++sent;
    }
  }
  uint8_t record[32];
  uint8_t state[32] = {0, NORVAK_QEL_KIND_STATE};
  uint8_t target[32] = {0, NORVAK_QEL_KIND_TARGET};
  int library = 0;
  int combined = 0;
  // A chunk of 16 bytes never completes two target frames.
  for (size_t at = 0; at < stream.size(); at += 16) {
    library += norvak_qelMsgDecodeTarget(record, stream.data() + at, 16);
    combined += norvak_qelMsgDecodeStateAndTarget(state, target, stream.data() + at, 16) >> 1;
  }
  const double lostByLibrary = 100.0 * (sent - library) / sent;
  printf("target frames lost: target decoder %.2f%%, combined decoder %d of %d\n", lostByLibrary,
         sent - combined, sent);
  // What the target decoder still loses comes from state frames that end in
  // 0xEE (about one in 256), whose checksum then consumes the next frame's
  // sync byte, and from sync and kind bytes hidden in random data.
  EXPECT_LT(lostByLibrary, 1.0);
  EXPECT_EQ(combined, sent);
}

}  // namespace
