// SPDX-License-Identifier: MIT
// What the stream header promises, call by call, on small streams built by
// hand: what each Feed consumes and hands out, the counts after it, what a
// refused Init leaves, and that no call reads a byte outside its chunk. Each
// table holds the cases of one promise; the reply cases run through the
// export decoder as well.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "guarded_chunk.h"
#include "norvak_qel_common.h"
#include "norvak_qel_stream.h"
#include "stream_feed.h"
#include "telemetry_stream.h"
#include "test_support.h"

namespace {

constexpr uint8_t kStateKind = NORVAK_QEL_KIND_STATE;
constexpr uint8_t kTargetKind = NORVAK_QEL_KIND_TARGET;
constexpr uint8_t kReplyKind = NORVAK_QEL_KIND_REPLY;

Bytes repeat(size_t n, uint8_t byte) { return Bytes(n, byte); }

// The shortest reply, EE 19 00 00 07.
const Bytes kEmptyReply = telemetry::replyFrame(0x00, {});

// A state or target frame of zero data with `inner` written from byte `at`,
// its checksum made to hold through byte `free`.
Bytes recordWith(uint8_t kind, const Bytes &inner, size_t at, size_t free) {
  Bytes frame = recordFrame(kind, 0x00);
  std::copy(inner.begin(), inner.end(), frame.begin() + static_cast<ptrdiff_t>(at));
  balance(frame.data(), frame.size(), free);
  return frame;
}

Bytes badRecord(uint8_t kind) {
  Bytes frame = recordFrame(kind, 0x00);
  frame[31] ^= 0xFF;
  return frame;
}

// Counts other than `bytes` and `unframed`, which each call checks, in the
// order frameCounts lists them.
using Tally = std::array<uint64_t, 9>;

// What a Feed call is given: bytes from where the previous calls stopped.
constexpr size_t kRest = ~size_t{0};  // all bytes of the stream not yet consumed
constexpr size_t kNull = kRest - 1;   // a null pointer and no bytes

struct Handed {
  uint64_t offset;
  uint8_t kind;
  uint8_t length;  // 0: no frame
};
constexpr Handed kNone = {0, 0, 0};

struct Call {
  size_t fed;
  size_t consumed;
  Handed frame;
  uint64_t unframed;  // after the call
};

struct ScriptCase {
  std::string name;
  Mode mode;
  Bytes stream;
  std::vector<Call> calls;
  Tally tally;  // after the last call
};

void PrintTo(const ScriptCase &c, std::ostream *os) { *os << c.name; }

class StreamScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(StreamScript, EachCallConsumesHandsOutAndCountsWhatTheHeaderSays) {
  const ScriptCase &c = GetParam();
  norvak_qel_stream s;
  initStream(s, c.mode);
  size_t at = 0;
  for (size_t i = 0; i < c.calls.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    const Call &call = c.calls[i];
    const size_t fed = call.fed == kRest ? c.stream.size() - at : call.fed == kNull ? 0 : call.fed;
    ASSERT_LE(at + fed, c.stream.size());
    norvak_qel_frame f;
    memset(&f, 0xA5, sizeof f);
    const uint8_t *data = call.fed == kNull ? nullptr : c.stream.data() + at;
    ASSERT_EQ(norvak_qelStreamFeed(&s, data, fed, &f), call.consumed);
    ASSERT_EQ(f.length, call.frame.length);
    if (f.length != 0) {
      EXPECT_EQ(f.offset, call.frame.offset);
      EXPECT_EQ(f.kind, call.frame.kind);
      ASSERT_LE(f.offset + f.length, c.stream.size());
      EXPECT_EQ(hex(f.data, f.length), hex(c.stream.data() + f.offset, f.length));
    }
    at += call.consumed;
    norvak_qel_counts counts;
    norvak_qelStreamCounts(&s, &counts);
    EXPECT_EQ(counts.bytes, at);
    EXPECT_EQ(counts.unframed, call.unframed);
  }
  norvak_qel_counts counts;
  norvak_qelStreamCounts(&s, &counts);
  EXPECT_EQ(frameCounts(counts), c.tally);
}

Mode kinds(unsigned k) { return {k, {}, 0}; }

// Built field by field: GCC 12's -Wmaybe-uninitialized misreads a braced
// temporary holding an empty vector at -O3.
Mode headerMode(const Bytes &header, uint8_t msgLen) {
  Mode mode;
  mode.kinds = 0;
  mode.header = header;
  mode.msgLen = msgLen;
  return mode;
}

const Tally kNoFrames = {};
Tally states(uint64_t n) { return {n, 0, 0, 0, 0, 0, 0, 0, 0}; }
Tally replies(uint64_t n) { return {0, 0, n, 0, 0, 0, 0, 0, 0}; }
Tally statesAndReplies(uint64_t s, uint64_t r) { return {s, 0, r, 0, 0, 0, 0, 0, 0}; }
Tally targetsAndReplies(uint64_t t, uint64_t r) { return {0, t, r, 0, 0, 0, 0, 0, 0}; }

// Where the frames of the two machines nest or follow closely, and so which
// of them comes first, what waits, and which bytes count as framed.
std::vector<ScriptCase> sharedByteCases() {
  const Bytes replyA = {0xEE, 0x19, 0x01, 0x01, 0x0A, 0x13};
  const Bytes replyB = {0xEE, 0x19, 0x02, 0x02, 0x0B, 0x0C, 0x22};
  const Bytes gap = {0x01, 0x02, 0x03};
  const Bytes tail = {0x04, 0x05, 0x06, 0x07, 0x08};
  const Bytes stateAtEnd = recordWith(kStateKind, kEmptyReply, 27, 2);
  const Bytes targetAtEnd = recordWith(kTargetKind, kEmptyReply, 27, 2);
  // A reply that begins in a state frame's last four bytes, its length byte
  // the state frame's checksum, and ends three bytes after it.
  const Bytes straddling =
      concat({recordWith(kStateKind, {0xEE, 0x19, 0x00, 0x02}, 28, 2), {0x05, 0x06, 0x14}});
  const Bytes replyInTarget = recordWith(kTargetKind, kEmptyReply, 10, 31);
  const Bytes replyInState = recordWith(kStateKind, kEmptyReply, 10, 31);
  return {
      // Shared bytes count once; bytes of the state frame still held count
      // only once it completes.
      {"ReplyAtStateByte2",
       kinds(kState | kReply),
       concat({recordWith(kStateKind, kEmptyReply, 2, 31), {0x01, 0x02}}),
       {{kRest, 7, {2, kReplyKind, 5}, 0},
        {kRest, 25, {0, kStateKind, 32}, 0},
        {kRest, 2, kNone, 2}},
       statesAndReplies(1, 1)},
      {"ReplyAtStateByte12",
       kinds(kState | kReply),
       concat({recordWith(kStateKind, kEmptyReply, 12, 31), {0x01, 0x02}}),
       {{kRest, 17, {12, kReplyKind, 5}, 0},
        {kRest, 15, {0, kStateKind, 32}, 0},
        {kRest, 2, kNone, 2}},
       statesAndReplies(1, 1)},
      {"ReplyAtTargetByte12AllKinds",
       kinds(kState | kTarget | kReply),
       concat({recordWith(kTargetKind, kEmptyReply, 12, 31), {0x01, 0x02}}),
       {{kRest, 17, {12, kReplyKind, 5}, 0},
        {kRest, 15, {0, kTargetKind, 32}, 0},
        {kRest, 2, kNone, 2}},
       targetsAndReplies(1, 1)},
      // The state frame was read to byte 20 before the next call's chunk
      // begins at byte 7: the bytes it holds are not read twice.
      {"StateFrameSplitAfterTheReplyInIt",
       kinds(kState | kReply),
       concat({recordWith(kStateKind, kEmptyReply, 2, 31), repeat(40, 0x00)}),
       {{20, 7, {2, kReplyKind, 5}, 0},
        {kRest, 25, {0, kStateKind, 32}, 0},
        {kRest, 40, kNone, 40}},
       statesAndReplies(1, 1)},
      // The machine that did not hand out its frame goes on from where it
      // stands, not from the sync byte after the frame handed out.
      {"ReplyAfterReplyAndNoise",
       kinds(kState | kReply),
       concat({replyA, gap, replyB, tail}),
       {{16, 6, {0, kReplyKind, 6}, 0}, {kRest, 10, {9, kReplyKind, 7}, 3}, {kRest, 5, kNone, 8}},
       replies(2)},
      {"StateAfterStateAndNoise",
       kinds(kState | kReply),
       concat({stateFrame(0x01), gap, stateFrame(0x02), tail}),
       {{67, 32, {0, kStateKind, 32}, 0},
        {kRest, 35, {35, kStateKind, 32}, 3},
        {kRest, 5, kNone, 8}},
       states(2)},
      // The record machine ran on past a bad state frame while the reply went
      // out, and keeps its place over a chunk with no sync byte: the frame is
      // counted once.
      {"BadStateAfterAReply",
       kinds(kState | kReply),
       concat({{0xEE, 0x19, 0x33, 0x03, 0x01, 0x02, 0x03, 0x43}, gap, badRecord(kStateKind)}),
       {{kRest, 8, {0, kReplyKind, 8}, 0}, {3, 3, kNone, 3}, {kRest, 32, kNone, 35}},
       {0, 0, 1, 0, 1, 0, 0, 0, 0}},
      // A state frame already read waits over a chunk too short to reach its
      // end; its bytes are not counted meanwhile.
      {"WaitingStateOverAShortChunk",
       kinds(kState | kReply),
       concat({{0xEE, 0x19, 0x01, 0x02, 0x0A, 0x0B, 0x1F}, {0xEE, 0x16}, repeat(29, 0x03), {0x5B}}),
       {{kRest, 7, {0, kReplyKind, 7}, 0}, {5, 5, kNone, 0}, {kRest, 27, {7, kStateKind, 32}, 0}},
       statesAndReplies(1, 1)},
      // Two frames ending on one byte: the reply comes from a call given
      // nothing at all.
      {"ReplyEndingWithTheStateFrame",
       kinds(kState | kReply),
       stateAtEnd,
       {{kRest, 32, {0, kStateKind, 32}, 0},
        {kNull, 0, {27, kReplyKind, 5}, 0},
        {kNull, 0, kNone, 0}},
       statesAndReplies(1, 1)},
      {"ReplyEndingWithTheTargetFrame",
       kinds(kTarget | kReply),
       targetAtEnd,
       {{kRest, 32, {0, kTargetKind, 32}, 0},
        {kNull, 0, {27, kReplyKind, 5}, 0},
        {kNull, 0, kNone, 0}},
       targetsAndReplies(1, 1)},
      // A frame completed in the same chunk as the frame handed out waits,
      // and comes out next with its own kind: a reply running past a state
      // frame, and records assembled across chunks around a reply.
      {"ReplyRunningPastTheStateFrame",
       kinds(kState | kReply),
       straddling,
       {{kRest, 32, {0, kStateKind, 32}, 0},
        {kRest, 3, {28, kReplyKind, 7}, 0},
        {kNull, 0, kNone, 0}},
       statesAndReplies(1, 1)},
      {"AssembledTargetAfterItsReply",
       kinds(kTarget | kReply),
       replyInTarget,
       {{5, 5, kNone, 0},
        {kRest, 10, {10, kReplyKind, 5}, 0},
        {kRest, 17, {0, kTargetKind, 32}, 0}},
       targetsAndReplies(1, 1)},
      {"AssembledTargetAfterItsReplyAllKinds",
       kinds(kState | kTarget | kReply),
       replyInTarget,
       {{5, 5, kNone, 0},
        {kRest, 10, {10, kReplyKind, 5}, 0},
        {kRest, 17, {0, kTargetKind, 32}, 0}},
       targetsAndReplies(1, 1)},
      {"AssembledStateAfterItsReplyAllKinds",
       kinds(kState | kTarget | kReply),
       replyInState,
       {{5, 5, kNone, 0}, {kRest, 10, {10, kReplyKind, 5}, 0}, {kRest, 17, {0, kStateKind, 32}, 0}},
       statesAndReplies(1, 1)},
  };
}

INSTANTIATE_TEST_SUITE_P(SharedBytes, StreamScript, ::testing::ValuesIn(sharedByteCases()),
                         CaseName());

// Where a stream of one machine begins and ends its frames, and what it
// counts of the frames it drops, each kind in its own field.
std::vector<ScriptCase> oneMachineCases() {
  const Bytes syncRunThenReply = concat({{0xEE}, repeat(30, 0x00), {0xEE, 0xEE}, kEmptyReply});
  Bytes badReply = {0xEE, 0x19, 0x33, 0x03, 0x01, 0x02, 0x03, 0x44};
  const Bytes headerFrame = {0xA5, 0x5A, 0x01, 0x02, 0x03, 0x05};
  Bytes badHeaderFrame = headerFrame;
  badHeaderFrame[5] = 0x06;
  return {
      // Of a run of sync bytes, the third begins the reply.
      {"SyncRunBeforeAReply",
       kinds(kReply),
       syncRunThenReply,
       {{kRest, 38, {33, kReplyKind, 5}, 33}, {kRest, 0, kNone, 33}},
       replies(1)},
      {"SyncRunBeforeAReplyAllKinds",
       kinds(kState | kTarget | kReply),
       syncRunThenReply,
       {{kRest, 38, {33, kReplyKind, 5}, 33}, {kRest, 0, kNone, 33}},
       replies(1)},
      // Bytes of a frame still partly received are not counted yet.
      {"PartialReplyBesideTargets",
       kinds(kTarget | kReply),
       {0xEE, 0x19, 0x33, 0x05, 0x01},
       {{kRest, 5, kNone, 0}},
       kNoFrames},
      {"PartialReplyAllKinds",
       kinds(kState | kTarget | kReply),
       {0xEE, 0x19, 0x33, 0x05, 0x01},
       {{kRest, 5, kNone, 0}},
       kNoFrames},
      {"PartialReply",
       kinds(kReply),
       {0xEE, 0x19, 0x33, 0x05, 0x01},
       {{kRest, 5, kNone, 0}},
       kNoFrames},
      {"SyncByteOfAState", kinds(kState), {0xEE}, {{kRest, 1, kNone, 0}}, kNoFrames},
      {"PartialStateBesideReplies",
       kinds(kState | kReply),
       {0x00, 0xEE, 0x16, 0x01},
       {{kRest, 4, kNone, 1}},
       kNoFrames},
      {"PartialHeaderMatched",
       headerMode({0xA5, 0x5A}, 6),
       {0x00, 0xA5, 0x5A, 0x01},
       {{kRest, 4, kNone, 1}},
       kNoFrames},
      // Dropped frames, each kind in its own count.
      {"BadState",
       kinds(kState),
       badRecord(kStateKind),
       {{kRest, 32, kNone, 32}},
       {0, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"BadTarget",
       kinds(kTarget),
       badRecord(kTargetKind),
       {{kRest, 32, kNone, 32}},
       {0, 0, 0, 0, 0, 1, 0, 0, 0}},
      {"BadStateThenBadTarget",
       kinds(kState | kTarget),
       concat({badRecord(kStateKind), badRecord(kTargetKind)}),
       {{kRest, 64, kNone, 64}},
       {0, 0, 0, 0, 1, 1, 0, 0, 0}},
      {"BadReply", kinds(kReply), badReply, {{kRest, 8, kNone, 8}}, {0, 0, 0, 0, 0, 0, 1, 0, 0}},
      {"LongReply",
       kinds(kReply),
       {0xEE, 0x19, 0x33, 124},
       {{kRest, 4, kNone, 4}},
       {0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"BadHeaderMatched",
       headerMode({0xA5, 0x5A}, 6),
       concat({badHeaderFrame, headerFrame}),
       {{kRest, 12, {6, 0, 6}, 6}},
       {0, 0, 0, 1, 0, 0, 0, 1, 0}},
      // A header-matched frame assembled across chunks has kind 0 too.
      {"HeaderMatchedStateSplit",
       headerMode({0xEE, 0x16}, 32),
       stateFrame(0x00),
       {{10, 10, kNone, 0}, {kRest, 22, {0, 0, 32}, 0}},
       {0, 0, 0, 1, 0, 0, 0, 0, 0}},
      // With no header, every byte is a frame of its own: only 00 sums to 0.
      {"OneByteFramesWithNoHeader",
       headerMode({}, 1),
       concat({{0x19, 0x18, 0x05, 0x00}, repeat(36, 0x07)}),
       {{kRest, 4, {3, 0, 1}, 3}, {kRest, 36, kNone, 39}},
       {0, 0, 0, 1, 0, 0, 0, 39, 0}},
  };
}

INSTANTIATE_TEST_SUITE_P(OneMachine, StreamScript, ::testing::ValuesIn(oneMachineCases()),
                         CaseName());

// An empty chunk consumes nothing and reads nothing, in every mode and
// whatever a machine holds: given as a null pointer, and as the first byte of
// a page that faults when read.
struct EmptyChunk {
  std::string name;
  Mode mode;
};

void PrintTo(const EmptyChunk &c, std::ostream *os) { *os << c.name; }

class StreamEmptyChunk : public ::testing::TestWithParam<EmptyChunk> {};

TEST_P(StreamEmptyChunk, ConsumesAndReadsNothing) {
  const EmptyChunk &c = GetParam();
  const GuardedChunk nothing(nullptr, 0);
  const std::vector<Bytes> befores = {{},
                                      {0xEE},
                                      {0xEE, 0x16, 0x01},
                                      {0xEE, 0x18},
                                      {0xEE, 0x19},
                                      {0xEE, 0x19, 0x33, 0x03, 0x01},
                                      {0xA5, 0x5A, 0x01}};
  for (const Bytes &before : befores) {
    SCOPED_TRACE("after " + hex(before));
    norvak_qel_stream s;
    initStream(s, c.mode);
    feedChunk(s, before.data(), before.size());
    for (const uint8_t *empty : {static_cast<const uint8_t *>(nullptr), nothing.end()}) {
      if (empty != nullptr || nothing.placed()) {
        norvak_qel_frame f;
        EXPECT_EQ(norvak_qelStreamFeed(&s, empty, 0, &f), 0U);
        EXPECT_EQ(f.length, 0);
        size_t count = 99;
        EXPECT_EQ(norvak_qelStreamFeedFrames(&s, empty, 0, &f, 1, &count), 0U);
        EXPECT_EQ(count, 0U);
      }
    }
    norvak_qel_counts counts;
    norvak_qelStreamCounts(&s, &counts);
    EXPECT_EQ(counts.bytes, before.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, StreamEmptyChunk,
                         ::testing::Values(EmptyChunk{"State", kinds(kState)},
                                           EmptyChunk{"Target", kinds(kTarget)},
                                           EmptyChunk{"StateTarget", kinds(kState | kTarget)},
                                           EmptyChunk{"Reply", kinds(kReply)},
                                           EmptyChunk{"StateReply", kinds(kState | kReply)},
                                           EmptyChunk{"TargetReply", kinds(kTarget | kReply)},
                                           EmptyChunk{"All", kinds(kState | kTarget | kReply)},
                                           EmptyChunk{"Header", headerMode({0xA5, 0x5A}, 6)},
                                           EmptyChunk{"NoHeader", headerMode({}, 4)}),
                         CaseName());

// The reply decoder, the export and a stream's, reads nothing past a chunk's
// end: each chunk is placed once before bytes that would complete a reply if
// they were read, and once at the end of a readable page.
struct ReplyChunk {
  Bytes chunk;
  Bytes after;  // what follows the chunk in memory when it is not before a guard page
  int replies;  // found in this chunk
};

struct ReplyEdgeCase {
  std::string name;
  std::vector<ReplyChunk> chunks;
  Bytes last;  // the last reply found
};

void PrintTo(const ReplyEdgeCase &c, std::ostream *os) { *os << c.name; }

class ReplyAtChunkEdges : public DecoderTest,
                          public ::testing::WithParamInterface<ReplyEdgeCase> {};

TEST_P(ReplyAtChunkEdges, ReadsNothingPastTheChunk) {
  const ReplyEdgeCase &c = GetParam();
  for (const bool guarded : {false, true}) {
    SCOPED_TRACE(guarded ? "before a guard page" : "before bytes that complete a reply");
    drainDecoders();
    uint8_t out[NORVAK_QEL_REPLY_BUFFER_SIZE] = {};
    norvak_qel_stream alone;
    norvak_qel_stream beside;
    ASSERT_EQ(norvak_qelStreamInit(&alone, kReply), 1);
    ASSERT_EQ(norvak_qelStreamInit(&beside, kState | kTarget | kReply), 1);
    Bytes last;
    for (const ReplyChunk &piece : c.chunks) {
      const Bytes memory = concat({piece.chunk, piece.after});
      const GuardedChunk page(piece.chunk.data(), piece.chunk.size());
      if (guarded && !page.placed()) {
        GTEST_SKIP() << "no page protection here";
      }
      const uint8_t *chunk = guarded ? page.data() : memory.data();
      const size_t len = piece.chunk.size();
      EXPECT_EQ(norvak_qelMsgDecodeCmdReply(out, chunk, static_cast<uint8_t>(len)), piece.replies);
      for (norvak_qel_stream *s : {&alone, &beside}) {
        const std::vector<Found> found = feedChunk(*s, chunk, len);
        ASSERT_EQ(found.size(), static_cast<size_t>(piece.replies));
        if (!found.empty()) {
          last = found.back().data;
        }
      }
    }
    EXPECT_EQ(hex(last), hex(c.last));
    if (!c.last.empty()) {
      EXPECT_EQ(hex(out, c.last.size()), hex(c.last));
    }
  }
}

const Bytes kShortReply = {0xEE, 0x19, 0x33, 0x03, 0x01, 0x02, 0x03, 0x43};

INSTANTIATE_TEST_SUITE_P(
    Edges, ReplyAtChunkEdges,
    ::testing::Values(
        ReplyEdgeCase{"SyncRunBeforeAReply",
                      {{concat({{0xEE}, repeat(30, 0x00), {0xEE, 0xEE}, kEmptyReply}), {}, 1}},
                      kEmptyReply},
        // A dropped second sync byte ends the chunk: what follows in memory
        // would make a reply of it.
        ReplyEdgeCase{"SyncPairEndsTheChunk",
                      {{concat({{0xEE}, repeat(29, 0x00), {0xEE, 0xEE}}),
                        {0x19, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0xEE},
                        0},
                       {{0x19, 0x00, 0x00, 0x07}, {}, 0}},
                      {}},
        ReplyEdgeCase{"SyncEndsALongChunk",
                      {{concat({repeat(40, 0x00), {0xEE}}), {0x19, 0x00, 0x00, 0x07}, 0},
                       {{0x19, 0x00, 0x00, 0x07}, {}, 1}},
                      kEmptyReply},
        ReplyEdgeCase{
            "ReplyByteEndsTheChunk",
            {{concat({repeat(33, 0x00), {0xEE, 0x19, 0x33}}), {0x03, 0x01, 0x02, 0x03, 0x43}, 0},
             {{0x03, 0x01, 0x02, 0x03, 0x43}, {}, 1}},
            kShortReply},
        // The length byte lies beyond the chunk.
        ReplyEdgeCase{"LengthByteBeyondTheChunk",
                      {{{0x00, 0x00, 0xEE, 0x19, 0x33}, {0x03, 0x01, 0x02, 0x03, 0x43}, 0},
                       {{0x03, 0x01, 0x02, 0x03, 0x43}, {}, 1}},
                      kShortReply},
        ReplyEdgeCase{
            "ChecksumBeyondTheChunk",
            {{{0x00, 0xEE, 0x19, 0x33, 0x03, 0x01, 0x02, 0x03}, {0x43}, 0}, {{0x43}, {}, 1}},
            kShortReply}),
    CaseName());

}  // namespace
