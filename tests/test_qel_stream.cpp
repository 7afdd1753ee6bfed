// SPDX-License-Identifier: MIT
// The stream library against the export decoders and against frame positions
// worked out byte by byte with the reference model: every mode, on clean,
// damaged, random and sync-heavy streams, in several chunkings.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "norvak_qel_common.h"
#include "norvak_qel_stream.h"
#include "stream_feed.h"
#include "stream_model.h"
#include "telemetry_stream.h"
#include "test_support.h"

namespace {

std::string describe(const std::vector<Found> &frames) {
  std::string text;
  for (const Found &f : frames) {
    text += std::to_string(f.offset) + " " + hex(f.data) + "\n";
  }
  return text;
}

// The valid frames of `bytes`, and in `held` the bytes still undecided at the
// end.
std::vector<Found> modelFrames(const Mode &mode, const Bytes &bytes, size_t *held = nullptr) {
  model::StreamModel reference(mode.kinds, mode.header, mode.msgLen);
  std::vector<Found> found = reference.feed(bytes.data(), bytes.size());
  if (held != nullptr) {
    *held = reference.held();
  }
  return found;
}

// The chunk lengths of one way of splitting a stream, 0 included.
std::vector<size_t> chunking(uint64_t seed, size_t total) {
  std::vector<size_t> lengths;
  telemetry::Rng rng(seed);
  for (size_t at = 0; at < total;) {
    size_t len = seed == 0 ? 1 : seed == 1 ? NORVAK_QEL_CHUNK_MAX : rng.below(256);
    len = len < total - at ? len : total - at;
    lengths.push_back(len);
    at += len;
  }
  return lengths;
}

// What the export decoders of a mode return for one chunk, and the records
// they hold afterwards.
struct ExportDecoders {
  explicit ExportDecoders(const Mode &m) : mode(m), dst(m.header) {
    dst.resize(NORVAK_QEL_REPLY_BUFFER_SIZE);
  }

  // Counts per kind: state, target, reply, header; the combined decoder's mask
  // counts one frame a kind.
  std::array<int, 4> feed(const uint8_t *data, size_t len) {
    std::array<int, 4> got = {0, 0, 0, 0};
    const auto n = static_cast<uint8_t>(len);
    const unsigned records = mode.kinds & (NORVAK_QEL_STREAM_STATE | NORVAK_QEL_STREAM_TARGET);
    if (mode.kinds == 0) {
      got[3] = norvak_decodeMsgOneHead(dst.data(), static_cast<uint8_t>(mode.header.size()),
                                       mode.msgLen, data, n);
    } else if (records == NORVAK_QEL_STREAM_STATE) {
      got[0] = norvak_qelMsgDecodeState(stateRecord, data, n);
    } else if (records == NORVAK_QEL_STREAM_TARGET) {
      got[1] = norvak_qelMsgDecodeTarget(targetRecord, data, n);
    } else if (records != 0) {
      const int mask = norvak_qelMsgDecodeStateAndTarget(stateRecord, targetRecord, data, n);
      got[0] = (mask & NORVAK_QEL_GOT_STATE) != 0 ? 1 : 0;
      got[1] = (mask & NORVAK_QEL_GOT_TARGET) != 0 ? 1 : 0;
    }
    if ((mode.kinds & NORVAK_QEL_STREAM_REPLY) != 0) {
      got[2] = norvak_qelMsgDecodeCmdReply(reply, data, n);
    }
    return got;
  }

  Mode mode;
  Bytes dst;
  uint8_t stateRecord[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_STATE};
  uint8_t targetRecord[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_TARGET};
  uint8_t reply[NORVAK_QEL_REPLY_BUFFER_SIZE] = {};
};

size_t kindIndex(uint8_t kind) {
  return kind == NORVAK_QEL_KIND_STATE    ? 0
         : kind == NORVAK_QEL_KIND_TARGET ? 1
         : kind == NORVAK_QEL_KIND_REPLY  ? 2
                                          : 3;
}

// A stream rich in sync and kind bytes: runs of 0xEE, kind bytes, long
// length bytes and valid frames of every kind cut short or left whole.
Bytes syncHeavy(uint64_t seed, size_t total) {
  telemetry::Rng rng(seed);
  const uint8_t alphabet[] = {0xEE, 0xEE, 0x16, 0x18, 0x19, 0x00, 0x7C, 0xFF};
  Bytes bytes;
  while (bytes.size() < total) {
    const uint32_t pick = rng.below(4);
    if (pick == 0) {
      Bytes frame =
          rng.chance(0.4)
              ? telemetry::randomReply(rng, false)
              : telemetry::fixedFrame(
                    rng, rng.chance(0.5) ? telemetry::Kind::State : telemetry::Kind::Target, false);
      // Sometimes only the head of a frame, so that another starts inside it.
      frame.resize(rng.chance(0.3) ? 1 + rng.below(static_cast<uint32_t>(frame.size()))
                                   : frame.size());
      bytes.insert(bytes.end(), frame.begin(), frame.end());
    } else {
      const uint32_t run = 1 + rng.below(6);
      for (uint32_t i = 0; i < run; ++i) {
        bytes.push_back(alphabet[rng.below(sizeof alphabet)]);
      }
    }
  }
  return bytes;
}

// Header-matched frames with header A5 5A among broken headers and noise.
Bytes headerStream(uint64_t seed, size_t total) {
  telemetry::Rng rng(seed);
  Bytes bytes;
  while (bytes.size() < total) {
    Bytes frame = {0xA5, 0x5A, rng.byte(), rng.byte(), rng.byte()};
    frame.push_back(telemetry::sum8(frame.data(), frame.size()));
    if (rng.chance(0.2)) {
      frame[1 + rng.below(5)] ^= 0x01;
    }
    if (rng.chance(0.2)) {
      bytes.push_back(0xA5);
    }
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  return bytes;
}

Bytes sample(const std::string &name) {
  telemetry::StreamOptions options;
  options.frames = 300;
  Bytes bytes;
  if (name == "clean") {
    options.noSyncInData = true;
    bytes = telemetry::telemetryStream(11, options).bytes;
  } else if (name == "damaged") {
    options.damageRate = 0.2;
    options.noiseRate = 0.3;
    bytes = telemetry::telemetryStream(12, options).bytes;
  } else if (name == "random") {
    bytes = telemetry::randomBytes(13, 12000);
  } else if (name == "syncHeavy") {
    bytes = syncHeavy(14, 12000);
  } else {
    bytes = headerStream(15, 6000);
  }
  // Zeros at the end complete or drop every partial frame of a decoder that
  // needs a sync byte.
  bytes.insert(bytes.end(), 300, 0x00);
  return bytes;
}

struct DifferentialCase {
  std::string name;
  Mode mode;
  std::string stream;
};

// Printed by name: gtest would otherwise print the bytes of the case,
// padding included.
void PrintTo(const DifferentialCase &c, std::ostream *os) { *os << c.name; }

class StreamDifferential : public DecoderTest,
                           public ::testing::WithParamInterface<DifferentialCase> {};

TEST_P(StreamDifferential, FindsWhatTheExportsAndTheModelFind) {
  const DifferentialCase &c = GetParam();
  const Bytes bytes = sample(c.stream);
  size_t held = 0;
  const std::vector<Found> expected = modelFrames(c.mode, bytes, &held);
  for (uint64_t seed = 0; seed < 4; ++seed) {
    SCOPED_TRACE("chunking " + std::to_string(seed));
    drainDecoders();
    ExportDecoders exports(c.mode);
    norvak_qel_stream s;
    initStream(s, c.mode);
    std::vector<Found> frames;
    size_t at = 0;
    for (size_t len : chunking(seed, bytes.size())) {
      const std::vector<Found> chunk = feedChunk(s, bytes.data() + at, len);
      const std::array<int, 4> got = exports.feed(bytes.data() + at, len);
      std::array<int, 4> mine = {0, 0, 0, 0};
      const Found *last[4] = {};
      for (const Found &f : chunk) {
        ++mine[kindIndex(f.kind)];
        last[kindIndex(f.kind)] = &f;
      }
      const bool combined = (c.mode.kinds & 3) == 3;
      for (size_t k = 0; k < 4; ++k) {
        ASSERT_EQ(combined && k < 2 ? (mine[k] > 0 ? 1 : 0) : mine[k], got[k])
            << "kind " << k << " in the chunk at " << at;
      }
      const uint8_t *records[4] = {exports.stateRecord, exports.targetRecord, exports.reply,
                                   exports.dst.data()};
      for (size_t k = 0; k < 4; ++k) {
        if (last[k] != nullptr) {
          ASSERT_EQ(hex(records[k], last[k]->data.size()), hex(last[k]->data));
        }
      }
      frames.insert(frames.end(), chunk.begin(), chunk.end());
      at += len;
    }
    ASSERT_EQ(describe(frames), describe(expected));
    norvak_qel_counts counts;
    norvak_qelStreamCounts(&s, &counts);
    EXPECT_EQ(counts.bytes, bytes.size());
    // Each kind's count, since every mode runs code of its own.
    std::array<uint64_t, 4> perKind = {0, 0, 0, 0};
    for (const Found &f : expected) {
      ++perKind[kindIndex(f.kind)];
    }
    const std::array<uint64_t, 4> counted = {counts.state, counts.target, counts.reply,
                                             counts.header};
    EXPECT_EQ(counted, perKind);
    FramedBytes framed;
    framed.add(expected);
    EXPECT_EQ(counts.unframed, framed.unmarkedBefore(bytes.size() - held));
    // The partial frame held is the longest any decoder holds, at the end.
    norvak_qel_pending pending;
    norvak_qelStreamPending(&s, &pending);
    EXPECT_EQ(pending.held, held);
    if (held != 0) {
      EXPECT_EQ(pending.offset, bytes.size() - held);
    }
  }
}

// Built field by field: GCC 12's -Wmaybe-uninitialized misreads a braced
// temporary holding an empty vector at -O3.
DifferentialCase headerCase(const std::string &name, const Bytes &header, uint8_t msgLen,
                            const std::string &stream) {
  DifferentialCase c;
  c.name = name;
  c.mode.kinds = 0;
  c.mode.header = header;
  c.mode.msgLen = msgLen;
  c.stream = stream;
  return c;
}

std::vector<DifferentialCase> differentialCases() {
  const std::vector<std::pair<std::string, Mode>> modes = {
      {"State", {kState, {}, 0}},
      {"Target", {kTarget, {}, 0}},
      {"StateTarget", {kState | kTarget, {}, 0}},
      {"Reply", {kReply, {}, 0}},
      {"StateReply", {kState | kReply, {}, 0}},
      {"TargetReply", {kTarget | kReply, {}, 0}},
      {"All", {kState | kTarget | kReply, {}, 0}},
      {"HeaderAsState", {0, {0xEE, 0x16}, 32}},
  };
  std::vector<DifferentialCase> cases;
  for (const auto &mode : modes) {
    for (const char *stream : {"clean", "damaged", "random", "syncHeavy"}) {
      cases.push_back({mode.first + "_" + stream, mode.second, stream});
    }
  }
  cases.push_back(headerCase("Header_matched", {0xA5, 0x5A}, 6, "header"));
  cases.push_back(headerCase("EmptyHeader_matched", {}, 5, "header"));
  cases.push_back(headerCase("LongHeader_syncHeavy", Bytes(127, 0xEE), 128, "syncHeavy"));
  // A header whose two bytes are alike, and one whose second byte is a kind
  // byte, each among runs of sync bytes.
  cases.push_back(headerCase("TwinHeader_syncHeavy", {0xEE, 0xEE}, 9, "syncHeavy"));
  cases.push_back(headerCase("ReplyHeader_syncHeavy", {0xEE, 0x19, 0x7C}, 40, "syncHeavy"));
  return cases;
}

// What a stream reports between calls, to hold two streams side by side.
std::string reported(const norvak_qel_stream &s) {
  norvak_qel_counts c;
  norvak_qelStreamCounts(&s, &c);
  norvak_qel_pending p;
  norvak_qelStreamPending(&s, &p);
  std::string text = std::to_string(c.bytes) + " ";
  for (uint64_t field : frameCounts(c)) {
    text += std::to_string(field) + " ";
  }
  const uint64_t rest[] = {c.unframed, p.offset, p.held, p.kind, p.length};
  for (uint64_t field : rest) {
    text += std::to_string(field) + " ";
  }
  return text;
}

// Each FeedFrames call against the Feed calls it stands for on a twin stream:
// as many frames, then, with room left, the call that finds none. Both
// consume as much and leave the same counts and partial frame, whatever the
// room.
TEST_P(StreamDifferential, FeedFramesLeavesWhatRepeatedFeedsLeave) {
  const DifferentialCase &c = GetParam();
  const Bytes bytes = sample(c.stream);
  for (size_t capacity : {size_t{1}, size_t{2}, size_t{5}}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    norvak_qel_stream batched;
    norvak_qel_stream single;
    initStream(batched, c.mode);
    initStream(single, c.mode);
    std::vector<norvak_qel_frame> frames(capacity);
    size_t at = 0;
    for (size_t len : chunking(3, bytes.size())) {
      const size_t end = at + len;
      size_t n = 0;
      do {
        const size_t taken = norvak_qelStreamFeedFrames(&batched, bytes.data() + at, end - at,
                                                        frames.data(), capacity, &n);
        ASSERT_LE(n, capacity);
        size_t fed = 0;
        for (size_t i = 0; i < n || (i == n && n < capacity); ++i) {
          norvak_qel_frame f;
          fed += norvak_qelStreamFeed(&single, bytes.data() + at + fed, end - at - fed, &f);
          if (i == n) {
            ASSERT_EQ(f.length, 0);
            continue;
          }
          ASSERT_EQ(f.offset, frames[i].offset);
          ASSERT_EQ(f.kind, frames[i].kind);
          ASSERT_EQ(hex(f.data, f.length), hex(frames[i].data, frames[i].length));
        }
        ASSERT_EQ(taken, fed) << "at " << at;
        ASSERT_EQ(reported(batched), reported(single)) << "at " << at;
        at += taken;
      } while (n == capacity);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, StreamDifferential, ::testing::ValuesIn(differentialCases()),
                         CaseName());

// Data bytes with no sync byte, so that the frames planted in them are the
// only ones.
Bytes quietBytes(telemetry::Rng &rng, size_t len) {
  Bytes bytes(len);
  for (auto &b : bytes) {
    b = telemetry::dataByte(rng, true);
  }
  return bytes;
}

Bytes randomRecord(telemetry::Rng &rng) {
  Bytes frame = quietBytes(rng, NORVAK_QEL_RECORD_SIZE);
  frame[0] = 0xEE;
  frame[1] = rng.chance(0.5) ? NORVAK_QEL_KIND_STATE : NORVAK_QEL_KIND_TARGET;
  balance(frame.data(), frame.size(), frame.size() - 1);
  return frame;
}

Bytes quietReply(telemetry::Rng &rng, size_t dataLen) {
  return telemetry::replyFrame(telemetry::dataByte(rng, true), quietBytes(rng, dataLen));
}

// Frames that share bytes, both ways round: replies inside a state or target
// frame (up to two, one of them perhaps ending on its checksum byte), state
// and target frames inside a long reply (up to three, perhaps ending on its
// checksum byte), and frames that begin inside one of the other machine and
// end after it; between them plain frames and runs of sync-rich noise.
Bytes nestedStream(uint64_t seed, size_t total) {
  telemetry::Rng rng(seed);
  const uint8_t alphabet[] = {0xEE, 0x16, 0x18, 0x19, 0x00, 0x05};
  Bytes bytes;
  while (bytes.size() < total) {
    const uint32_t pick = rng.below(6);
    Bytes piece;
    if (pick == 0) {
      // Replies inside a record, the last perhaps sharing its checksum byte.
      piece = randomRecord(rng);
      size_t at = 3 + rng.below(8);
      const size_t replies = 1 + rng.below(2);
      for (size_t i = 0; i < replies && at + 5 <= 32; ++i) {
        const Bytes reply = quietReply(rng, rng.below(static_cast<uint32_t>(32 - at - 5 + 1)));
        std::copy(reply.begin(), reply.end(), piece.begin() + static_cast<ptrdiff_t>(at));
        at += reply.size() + rng.below(3);
      }
      balance(piece.data(), 32, at >= 32 ? 2 : 31);
    } else if (pick == 1) {
      // Records inside a long reply, the last perhaps ending on its checksum.
      const size_t dataLen = 33 + rng.below(91);
      piece = quietReply(rng, dataLen);
      size_t at = 5 + rng.below(6);
      while (at + 32 <= piece.size() && rng.chance(0.8)) {
        const Bytes record = randomRecord(rng);
        std::copy(record.begin(), record.end(), piece.begin() + static_cast<ptrdiff_t>(at));
        at += 32 + rng.below(4);
      }
      balance(piece.data(), piece.size(), at >= piece.size() ? 4 : piece.size() - 1);
    } else if (pick == 2) {
      // A reply that begins in a record's last bytes and ends after it.
      piece = randomRecord(rng);
      const size_t at = 20 + rng.below(12);
      const Bytes reply = quietReply(rng, 32 - at + rng.below(12));
      piece.resize(at);
      piece.insert(piece.end(), reply.begin(), reply.end());
      balance(piece.data(), 32, 2);
    } else if (pick == 3) {
      // A record that begins in a reply's last bytes and ends after it.
      const Bytes reply = quietReply(rng, 4 + rng.below(40));
      const size_t from = reply.size() > 36 ? reply.size() - 31 : 5;
      const size_t at = from + rng.below(static_cast<uint32_t>(reply.size() - from));
      const Bytes record = randomRecord(rng);
      piece.assign(reply.begin(), reply.begin() + static_cast<ptrdiff_t>(at));
      piece.insert(piece.end(), record.begin(), record.end());
      balance(piece.data(), reply.size(), 4);
    } else if (pick == 4) {
      piece = rng.chance(0.5) ? randomRecord(rng) : quietReply(rng, rng.below(40));
    } else {
      piece.resize(1 + rng.below(5));
      for (auto &b : piece) {
        b = alphabet[rng.below(sizeof alphabet)];
      }
    }
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  }
  bytes.insert(bytes.end(), 200, 0x00);
  return bytes;
}

// Whether a frame of one machine lies inside a frame of the other.
bool inside(const Found &inner, const Found &outer) {
  return (inner.kind == NORVAK_QEL_KIND_REPLY) != (outer.kind == NORVAK_QEL_KIND_REPLY) &&
         inner.offset >= outer.offset &&
         inner.offset + inner.data.size() <= outer.offset + outer.data.size();
}

// `unframed` against the union of the valid frames found, byte by byte, after
// every chunk of streams whose frames nest both ways: a byte that two frames
// share counts once, and bytes of a frame still held count only once they
// are decided.
TEST(Stream, BytesSharedByNestedFramesCountOnce) {
  const Bytes bytes = nestedStream(21, 6000);
  for (unsigned kinds = 1; kinds <= (kState | kTarget | kReply); ++kinds) {
    SCOPED_TRACE("kinds " + std::to_string(kinds));
    const Mode mode = {kinds, {}, 0};
    const std::vector<Found> expected = modelFrames(mode, bytes);
    if ((kinds & kReply) != 0 && kinds != kReply) {
      // The streams nest frames both ways for the machines to find.
      size_t repliesInside = 0;
      size_t recordsInside = 0;
      for (size_t i = 0; i < expected.size(); ++i) {
        for (size_t j = i + 1; j < expected.size() && j < i + 8; ++j) {
          for (const auto &[inner, outer] : {std::make_pair(&expected[i], &expected[j]),
                                             std::make_pair(&expected[j], &expected[i])}) {
            if (inside(*inner, *outer)) {
              ++(inner->kind == NORVAK_QEL_KIND_REPLY ? repliesInside : recordsInside);
            }
          }
        }
      }
      ASSERT_GT(repliesInside, 10U);
      ASSERT_GT(recordsInside, 10U);
    }
    for (uint64_t seed = 0; seed < 4; ++seed) {
      SCOPED_TRACE("chunking " + std::to_string(seed));
      model::StreamModel reference(kinds, {}, 0);
      FramedBytes framed;
      norvak_qel_stream s;
      initStream(s, mode);
      std::vector<Found> frames;
      size_t at = 0;
      for (size_t len : chunking(seed, bytes.size())) {
        const std::vector<Found> chunk = feedChunk(s, bytes.data() + at, len);
        ASSERT_EQ(describe(chunk), describe(reference.feed(bytes.data() + at, len)))
            << "in the chunk at " << at;
        framed.add(chunk);
        at += len;
        norvak_qel_counts counts;
        norvak_qelStreamCounts(&s, &counts);
        ASSERT_EQ(counts.unframed, framed.unmarkedBefore(at - reference.held()))
            << "after the chunk at " << at - len;
      }
    }
  }
}

struct PendingCase {
  const char *name;
  unsigned kinds;
  Bytes bytes;
  norvak_qel_pending expected;  // offset, held, kind, length
  friend void PrintTo(const PendingCase &c, std::ostream *os) { *os << c.name; }
};

class StreamPending : public ::testing::TestWithParam<PendingCase> {};

// What a stream holds at the end, fed whole or a byte at a time: which frame
// it is receiving, from where, and how long it will be once that is known.
TEST_P(StreamPending, NamesThePartialFrame) {
  const PendingCase &c = GetParam();
  for (const size_t piece : {c.bytes.size(), size_t{1}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    norvak_qel_stream s;
    ASSERT_EQ(norvak_qelStreamInit(&s, c.kinds), 1);
    for (size_t at = 0; at < c.bytes.size(); at += piece) {
      feedChunk(s, c.bytes.data() + at, std::min(piece, c.bytes.size() - at));
    }
    norvak_qel_pending got;
    memset(&got, 0xA5, sizeof got);
    norvak_qelStreamPending(&s, &got);
    EXPECT_EQ(got.held, c.expected.held);
    EXPECT_EQ(got.offset, c.expected.offset);
    EXPECT_EQ(got.kind, c.expected.kind);
    EXPECT_EQ(got.length, c.expected.length);
  }
}

std::vector<PendingCase> pendingCases() {
  const unsigned all = kState | kTarget | kReply;
  Bytes twenty = {0xEE, NORVAK_QEL_KIND_TARGET};
  twenty.resize(20, 0x01);
  // A reply starts inside a state frame, which stays the longer.
  Bytes nested = {0xEE, NORVAK_QEL_KIND_STATE, 0x01, 0xEE, NORVAK_QEL_KIND_REPLY, 0x44, 0x02};
  return {
      {"Nothing", all, stateFrame(3), {0, 0, 0, 0}},
      {"NothingFed", all, {}, {0, 0, 0, 0}},
      {"LoneSync", all, concat({stateFrame(3), {0xEE}}), {32, 1, 0, 0}},
      {"SyncAndKind", all, {0x00, 0xEE, NORVAK_QEL_KIND_STATE}, {1, 2, NORVAK_QEL_KIND_STATE, 32}},
      {"TwentyOf32", all, concat({{0x55}, twenty}), {1, 20, NORVAK_QEL_KIND_TARGET, 32}},
      {"ReplyBeforeItsLength",
       all,
       {0xEE, NORVAK_QEL_KIND_REPLY, 0x44},
       {0, 3, NORVAK_QEL_KIND_REPLY, 0}},
      {"ReplyAfterItsLength",
       all,
       {0xEE, NORVAK_QEL_KIND_REPLY, 0x44, 0x00, 0x4B, 0xEE, NORVAK_QEL_KIND_REPLY, 0x44, 0x02,
        0x01},
       {5, 5, NORVAK_QEL_KIND_REPLY, 7}},
      {"RecordAroundAReply", all, nested, {0, 7, NORVAK_QEL_KIND_STATE, 32}},
      {"ReplyOnly", NORVAK_QEL_STREAM_REPLY, nested, {3, 4, NORVAK_QEL_KIND_REPLY, 7}},
      {"KindNotTaken", NORVAK_QEL_STREAM_TARGET, {0xEE, NORVAK_QEL_KIND_STATE}, {0, 0, 0, 0}},
  };
}

INSTANTIATE_TEST_SUITE_P(Ends, StreamPending, ::testing::ValuesIn(pendingCases()), CaseName());

TEST(Stream, PendingOfAHeaderStreamAndOfOneNeverInitialised) {
  norvak_qel_stream s;
  const uint8_t header[] = {0xAA, 0x55};
  ASSERT_EQ(norvak_qelStreamInitHeader(&s, header, 2, 10), 1);
  const uint8_t bytes[] = {0x01, 0xAA, 0x55, 0x07};
  feedChunk(s, bytes, sizeof bytes);
  norvak_qel_pending got;
  norvak_qelStreamPending(&s, &got);
  EXPECT_EQ(got.held, 3);
  EXPECT_EQ(got.offset, 1u);
  EXPECT_EQ(got.kind, 0);
  EXPECT_EQ(got.length, 10);
  norvak_qel_stream never;
  memset(&never, 0x5A, sizeof never);
  norvak_qelStreamPending(&never, &got);
  EXPECT_EQ(got.held, 0);
  EXPECT_EQ(got.offset, 0u);
}

TEST(Stream, TwoStreamsFedInTurnEachFindTheirOwnFrames) {
  const Mode mode = {kState | kTarget | kReply, {}, 0};
  const Bytes first = sample("damaged");
  const Bytes second = sample("syncHeavy");
  norvak_qel_stream a;
  norvak_qel_stream b;
  initStream(a, mode);
  initStream(b, mode);
  std::vector<Found> gotA;
  std::vector<Found> gotB;
  const std::vector<size_t> lengths =
      chunking(7, first.size() > second.size() ? first.size() : second.size());
  size_t at = 0;
  for (size_t len : lengths) {
    for (auto [bytes, s, got] :
         {std::make_tuple(&first, &a, &gotA), std::make_tuple(&second, &b, &gotB)}) {
      if (at < bytes->size()) {
        const size_t n = len < bytes->size() - at ? len : bytes->size() - at;
        const std::vector<Found> chunk = feedChunk(*s, bytes->data() + at, n);
        got->insert(got->end(), chunk.begin(), chunk.end());
      }
    }
    at += len;
  }
  EXPECT_EQ(describe(gotA), describe(modelFrames(mode, first)));
  EXPECT_EQ(describe(gotB), describe(modelFrames(mode, second)));
}

TEST(Stream, CountsEveryKindOfDroppedFrameAndResetStartsOver) {
  Bytes badState = stateFrame(0x01);
  badState[31] ^= 0xFF;
  const Bytes longReply = {0xEE, 0x19, 0x33, 124};
  const Bytes reply = telemetry::replyFrame(0x33, {1, 2, 3});
  Bytes badReply = telemetry::replyFrame(0x44, {});
  badReply[4] ^= 0x01;
  telemetry::Rng rng(5);
  const Bytes target = telemetry::fixedFrame(rng, telemetry::Kind::Target, true);
  Bytes badTarget = target;
  badTarget[10] ^= 0x40;
  const Bytes stream = concat({{0x01, 0x02, 0x03},
                               stateFrame(0x02),
                               badState,
                               longReply,
                               {0x00},
                               reply,
                               badReply,
                               badTarget,
                               target,
                               {0xEE}});
  norvak_qel_stream s;
  ASSERT_EQ(norvak_qelStreamInit(&s, kState | kTarget | kReply), 1);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::vector<Found> frames = feedChunk(s, stream.data(), stream.size());
    ASSERT_EQ(frames.size(), 3U);
    EXPECT_EQ(frames[0].offset, 3U);
    EXPECT_EQ(frames[1].offset, 3U + 32 + 32 + 4 + 1);
    EXPECT_EQ(frames[1].data, reply);
    EXPECT_EQ(frames[2].offset, stream.size() - 33);
    norvak_qel_counts counts;
    norvak_qelStreamCounts(&s, &counts);
    EXPECT_EQ(counts.bytes, stream.size());
    EXPECT_EQ(counts.state, 1U);
    EXPECT_EQ(counts.target, 1U);
    EXPECT_EQ(counts.reply, 1U);
    EXPECT_EQ(counts.header, 0U);
    EXPECT_EQ(counts.bad_state, 1U);
    EXPECT_EQ(counts.bad_target, 1U);
    EXPECT_EQ(counts.bad_reply, 1U);
    EXPECT_EQ(counts.bad_header, 0U);
    EXPECT_EQ(counts.long_replies, 1U);
    // The last 0xEE may begin a frame: it is not counted yet.
    EXPECT_EQ(counts.unframed, stream.size() - 32 - reply.size() - 32 - 1);
    norvak_qelStreamReset(&s);
    norvak_qelStreamCounts(&s, &counts);
    EXPECT_EQ(counts.bytes, 0U);
    EXPECT_EQ(counts.unframed, 0U);
    EXPECT_EQ(counts.state + counts.bad_state + counts.long_replies, 0U);
  }
}

TEST(Stream, CountsBadHeaderMatchedFramesAndResetKeepsTheHeader) {
  const Bytes good = {0xA5, 0x5A, 0x01, 0x02, 0x03, 0x05};
  Bytes bad = good;
  bad[5] = 0x06;
  const Bytes stream = concat({{0x00}, bad, good});
  norvak_qel_stream s;
  ASSERT_EQ(norvak_qelStreamInitHeader(&s, good.data(), 2, 6), 1);
  for (int round = 0; round < 2; ++round) {
    const std::vector<Found> frames = feedChunk(s, stream.data(), stream.size());
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0].offset, 7U);
    EXPECT_EQ(frames[0].kind, 0);
    EXPECT_EQ(frames[0].data, good);
    norvak_qel_counts counts;
    norvak_qelStreamCounts(&s, &counts);
    EXPECT_EQ(counts.header, 1U);
    EXPECT_EQ(counts.bad_header, 1U);
    EXPECT_EQ(counts.unframed, 7U);
    norvak_qelStreamReset(&s);
  }
}

// A reply standing in the last bytes of a state frame, sharing its checksum
// byte: both complete on the same byte.
TEST(Stream, FramesEndingOnTheSameByteComeFromTwoCalls) {
  Bytes frame = stateFrame(0x00);
  const Bytes reply = telemetry::replyFrame(0x44, Bytes(17, 0x00));  // 22 bytes
  std::copy(reply.begin(), reply.end(), frame.begin() + 10);
  // A state data byte makes the state checksum equal the reply's.
  frame[2] = static_cast<uint8_t>(reply.back() - telemetry::sum8(frame.data(), 31));
  ASSERT_EQ(telemetry::sum8(frame.data(), 31), frame[31]);
  norvak_qel_stream s;
  ASSERT_EQ(norvak_qelStreamInit(&s, kState | kReply), 1);
  norvak_qel_frame f;
  EXPECT_EQ(norvak_qelStreamFeed(&s, frame.data(), frame.size(), &f), 32U);
  EXPECT_EQ(f.kind, NORVAK_QEL_KIND_STATE);
  EXPECT_EQ(f.offset, 0U);
  // The reply still waiting lies inside the state frame handed out: its bytes
  // count as framed already.
  norvak_qel_counts counts;
  norvak_qelStreamCounts(&s, &counts);
  EXPECT_EQ(counts.unframed, 0U);
  EXPECT_EQ(counts.reply, 0U);
  EXPECT_EQ(norvak_qelStreamFeed(&s, frame.data() + 32, 0, &f), 0U);
  EXPECT_EQ(f.kind, NORVAK_QEL_KIND_REPLY);
  EXPECT_EQ(f.offset, 10U);
  EXPECT_EQ(hex(f.data, f.length), hex(reply));
  EXPECT_EQ(norvak_qelStreamFeed(&s, frame.data() + 32, 0, &f), 0U);
  EXPECT_EQ(f.length, 0);
  norvak_qelStreamCounts(&s, &counts);
  EXPECT_EQ(counts.unframed, 0U);
  EXPECT_EQ(counts.reply, 1U);
}

// A reply that ends before the state frame it began in: the reply comes
// first, and the state frame waits for the next call even when that call's
// chunk is shorter than what the record machine has read.
TEST(Stream, AMachineThatReadAheadKeepsItsFrameForLaterCalls) {
  Bytes frame = stateFrame(0x00);
  const Bytes reply = telemetry::replyFrame(0x44, Bytes(10, 0x00));  // 15 bytes
  std::copy(reply.begin(), reply.end(), frame.begin() + 4);
  frame[31] = telemetry::sum8(frame.data(), 31);
  const Bytes stream = concat({frame, stateFrame(0x03)});
  norvak_qel_stream s;
  ASSERT_EQ(norvak_qelStreamInit(&s, kState | kReply), 1);
  norvak_qel_frame f;
  ASSERT_EQ(norvak_qelStreamFeed(&s, stream.data(), stream.size(), &f), 19U);
  EXPECT_EQ(f.kind, NORVAK_QEL_KIND_REPLY);
  // Five bytes only, where the state frame ends 13 bytes on: nothing yet.
  EXPECT_EQ(norvak_qelStreamFeed(&s, stream.data() + 19, 5, &f), 5U);
  EXPECT_EQ(f.length, 0);
  ASSERT_EQ(norvak_qelStreamFeed(&s, stream.data() + 24, stream.size() - 24, &f), 8U);
  EXPECT_EQ(f.kind, NORVAK_QEL_KIND_STATE);
  EXPECT_EQ(hex(f.data, f.length), hex(frame));
  ASSERT_EQ(norvak_qelStreamFeed(&s, stream.data() + 32, stream.size() - 32, &f), 32U);
  EXPECT_EQ(f.offset, 32U);
  EXPECT_EQ(norvak_qelStreamFeed(&s, stream.data() + 64, 0, &f), 0U);
  EXPECT_EQ(f.length, 0);
}

// The reply machine hunts on to the end of the chunk, past a bad reply, while
// the state frame goes out first. A next chunk with no sync byte, too short
// to reach where the reply machine stands, must leave it there: reading the
// bad reply again would count it twice, and a place not moved back by the
// chunk would skip the start of the reply after it.
TEST(Stream, AHuntingMachineAheadKeepsItsPlaceOverAChunkWithNoSyncByte) {
  Bytes badReply = telemetry::replyFrame(0x44, Bytes(4, 0x00));  // 9 bytes
  badReply.back() = static_cast<uint8_t>(badReply.back() ^ 0x01);
  const Bytes noise(5, 0x11);
  const Bytes reply = telemetry::replyFrame(0x45, Bytes(2, 0x00));  // 7 bytes
  const Bytes stream = concat({stateFrame(0x00), noise, badReply, noise, reply});
  const size_t replyAt = stream.size() - reply.size();
  norvak_qel_stream s;
  ASSERT_EQ(norvak_qelStreamInit(&s, kState | kReply), 1);
  norvak_qel_frame f;
  ASSERT_EQ(norvak_qelStreamFeed(&s, stream.data(), replyAt, &f), 32U);
  EXPECT_EQ(f.kind, NORVAK_QEL_KIND_STATE);
  EXPECT_EQ(norvak_qelStreamFeed(&s, stream.data() + 32, noise.size(), &f), noise.size());
  EXPECT_EQ(f.length, 0);
  const size_t rest = stream.size() - 32 - noise.size();
  ASSERT_EQ(norvak_qelStreamFeed(&s, stream.data() + 32 + noise.size(), rest, &f), rest);
  EXPECT_EQ(f.kind, NORVAK_QEL_KIND_REPLY);
  EXPECT_EQ(f.offset, replyAt);
  EXPECT_EQ(hex(f.data, f.length), hex(reply));
  norvak_qel_counts counts;
  norvak_qelStreamCounts(&s, &counts);
  EXPECT_EQ(counts.bad_reply, 1U);
  EXPECT_EQ(counts.state + counts.reply, 2U);
  EXPECT_EQ(counts.unframed, stream.size() - 32 - reply.size());
}

// A call that returns at its first frame has still fed the whole chunk to
// the reply machine: the counts and the partial frame tell of all of it, as
// the contract of Pending says, however many frames the caller takes a call.
TEST(Stream, ACallThatStopsAtItsFirstFrameHasReadTheWholeChunk) {
  Bytes badReply = telemetry::replyFrame(0x44, Bytes(4, 0x00));  // 9 bytes
  badReply.back() = static_cast<uint8_t>(badReply.back() ^ 0x01);
  const Bytes partial = {0xEE, NORVAK_QEL_KIND_REPLY, 0x45, 0x04, 0x00};
  const Bytes stream =
      concat({stateFrame(0x00), stateFrame(0x01), badReply, Bytes(5, 0x11), partial});
  for (const bool framesCall : {false, true}) {
    SCOPED_TRACE(framesCall ? "FeedFrames" : "Feed");
    norvak_qel_stream s;
    ASSERT_EQ(norvak_qelStreamInit(&s, kState | kTarget | kReply), 1);
    norvak_qel_frame f;
    size_t n = 0;
    const size_t taken =
        framesCall ? norvak_qelStreamFeedFrames(&s, stream.data(), stream.size(), &f, 1, &n)
                   : norvak_qelStreamFeed(&s, stream.data(), stream.size(), &f);
    ASSERT_EQ(taken, 32U);
    EXPECT_EQ(f.kind, NORVAK_QEL_KIND_STATE);
    norvak_qel_counts counts;
    norvak_qelStreamCounts(&s, &counts);
    EXPECT_EQ(counts.bad_reply, 1U);
    EXPECT_EQ(counts.state, 1U);
    norvak_qel_pending pending;
    norvak_qelStreamPending(&s, &pending);
    EXPECT_EQ(pending.offset, stream.size() - partial.size());
    EXPECT_EQ(pending.held, partial.size());
    EXPECT_EQ(pending.kind, NORVAK_QEL_KIND_REPLY);
    EXPECT_EQ(pending.length, NORVAK_QEL_REPLY_SIZE(4U));
  }
}

TEST(Stream, FeedFramesReturnsWhatRepeatedFeedsReturn) {
  const Mode mode = {kState | kTarget | kReply, {}, 0};
  const Bytes bytes = sample("damaged");
  const std::vector<Found> expected = modelFrames(mode, bytes);
  for (size_t capacity : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}}) {
    SCOPED_TRACE(capacity);
    norvak_qel_stream s;
    initStream(s, mode);
    std::vector<norvak_qel_frame> buffer(capacity);
    std::vector<Found> got;
    size_t at = 0;
    for (size_t len : chunking(3, bytes.size())) {
      const size_t end = at + len;
      size_t n = 0;
      do {
        at += norvak_qelStreamFeedFrames(&s, bytes.data() + at, end - at, buffer.data(), capacity,
                                         &n);
        ASSERT_LE(n, capacity);
        for (size_t i = 0; i < n; ++i) {
          got.push_back({buffer[i].offset, buffer[i].kind,
                         Bytes(buffer[i].data, buffer[i].data + buffer[i].length)});
        }
        // Fewer frames than room for them only with the chunk used up.
        if (n < capacity) {
          ASSERT_EQ(at, end);
        }
      } while (n == capacity);
    }
    EXPECT_EQ(describe(got), describe(expected));
  }
}

TEST(Stream, FeedFramesWithNoRoomConsumesNothing) {
  const Bytes frame = stateFrame(0x00);
  norvak_qel_stream s;
  ASSERT_EQ(norvak_qelStreamInit(&s, kState), 1);
  size_t n = 99;
  EXPECT_EQ(norvak_qelStreamFeedFrames(&s, frame.data(), frame.size(), nullptr, 0, &n), 0U);
  EXPECT_EQ(n, 0U);
}

struct InitCase {
  std::string name;
  unsigned kinds;  // tried with Init unless header is set
  bool header;
  uint8_t headLen;
  uint8_t msgLen;
  int accepted;
};

void PrintTo(const InitCase &c, std::ostream *os) { *os << c.name; }

class StreamInit : public ::testing::TestWithParam<InitCase> {};

TEST_P(StreamInit, AcceptsOnlyWhatTheContractAllows) {
  const InitCase &c = GetParam();
  const Bytes header(NORVAK_QEL_STREAM_FRAME_MAX, 0xA5);
  const uint8_t stateHeader[] = {0xEE, NORVAK_QEL_KIND_STATE};
  const Bytes frame = stateFrame(0x00);
  // The block holds bytes no Init wrote, a stream that finds state frames,
  // or one of header-matched frames that would match them.
  for (int before = 0; before < 3; ++before) {
    SCOPED_TRACE("before " + std::to_string(before));
    norvak_qel_stream s;
    memset(&s, 0x5C, sizeof s);
    if (before == 1) {
      ASSERT_EQ(norvak_qelStreamInit(&s, kState), 1);
    } else if (before == 2) {
      ASSERT_EQ(norvak_qelStreamInitHeader(&s, stateHeader, 2, 32), 1);
    }
    const int accepted = c.header
                             ? norvak_qelStreamInitHeader(&s, header.data(), c.headLen, c.msgLen)
                             : norvak_qelStreamInit(&s, c.kinds);
    ASSERT_EQ(accepted, c.accepted);
    // A refused stream finds nothing and consumes whatever it is given.
    norvak_qel_frame f;
    norvak_qel_counts counts;
    const size_t taken = norvak_qelStreamFeed(&s, frame.data(), frame.size(), &f);
    size_t count = 99;
    const size_t takenAgain =
        norvak_qelStreamFeedFrames(&s, frame.data(), frame.size(), &f, 1, &count);
    norvak_qelStreamReset(&s);
    norvak_qelStreamCounts(&s, &counts);
    if (accepted == 0) {
      EXPECT_EQ(taken, frame.size());
      EXPECT_EQ(f.length, 0);
      EXPECT_EQ(takenAgain, frame.size());
      EXPECT_EQ(count, 0U);
      EXPECT_EQ(counts.bytes, 0U);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Masks, StreamInit,
                         ::testing::Values(InitCase{"NoKind", 0, false, 0, 0, 0},
                                           InitCase{"State", 1, false, 0, 0, 1},
                                           InitCase{"AllThree", 7, false, 0, 0, 1},
                                           InitCase{"UnknownBit", 8, false, 0, 0, 0},
                                           InitCase{"KnownAndUnknownBits", 0x13, false, 0, 0, 0},
                                           InitCase{"HighBit", 0x80000001U, false, 0, 0, 0},
                                           InitCase{"NoHeaderOneByte", 0, true, 0, 1, 1},
                                           InitCase{"LongestFrame", 0, true, 127, 128, 1},
                                           InitCase{"HeaderAsLongAsFrame", 0, true, 6, 6, 0},
                                           InitCase{"HeaderLongerThanFrame", 0, true, 7, 6, 0},
                                           InitCase{"HeaderAsLongAsRecord", 0, true, 32, 32, 0},
                                           InitCase{"FrameTooLong", 0, true, 2, 129, 0},
                                           InitCase{"EmptyFrame", 0, true, 0, 0, 0}),
                         CaseName());

TEST(Stream, AStreamNeverInitialisedFindsNothing) {
  const Bytes frame = stateFrame(0x00);
  norvak_qel_stream s;
  memset(&s, 0, sizeof s);
  norvak_qel_frame f;
  EXPECT_EQ(norvak_qelStreamFeed(&s, frame.data(), frame.size(), &f), frame.size());
  EXPECT_EQ(f.length, 0);
  norvak_qel_counts counts;
  memset(&counts, 0xFF, sizeof counts);
  norvak_qelStreamCounts(&s, &counts);
  EXPECT_EQ(counts.bytes + counts.unframed, 0U);
}

TEST(Stream, ANullChunkIsRefusedUnlessEmpty) {
  norvak_qel_stream s;
  ASSERT_EQ(norvak_qelStreamInit(&s, kState), 1);
  norvak_qel_frame f;
  EXPECT_EQ(norvak_qelStreamFeed(&s, nullptr, 0, &f), 0U);
  EXPECT_EQ(norvak_qelStreamFeed(&s, nullptr, 10, &f), 10U);
  EXPECT_EQ(f.length, 0);
  size_t n = 99;
  EXPECT_EQ(norvak_qelStreamFeedFrames(&s, nullptr, 10, &f, 1, &n), 10U);
  EXPECT_EQ(n, 0U);
  norvak_qel_counts counts;
  norvak_qelStreamCounts(&s, &counts);
  EXPECT_EQ(counts.bytes, 0U);
  EXPECT_EQ(norvak_qelStreamInitHeader(&s, nullptr, 0, 4), 1);
  EXPECT_EQ(norvak_qelStreamInitHeader(&s, nullptr, 2, 4), 0);
}

TEST(Stream, StateFitsTheOpaqueBlock) {
  EXPECT_GT(norvak_qelStreamSize(), 0U);
  EXPECT_LE(norvak_qelStreamSize(), sizeof(norvak_qel_stream));
}

// Streams and the export decoders share nothing: an export fed half a frame
// does not disturb a stream, and the other way round.
TEST_F(DecoderTest, StreamsLeaveTheExportDecodersAlone) {
  const Bytes frame = stateFrame(0x07);
  uint8_t record[NORVAK_QEL_RECORD_SIZE] = {};
  norvak_qel_stream s;
  ASSERT_EQ(norvak_qelStreamInit(&s, kState), 1);
  EXPECT_EQ(norvak_qelMsgDecodeState(record, frame.data(), 10), 0);
  norvak_qel_frame f;
  EXPECT_EQ(norvak_qelStreamFeed(&s, frame.data(), frame.size(), &f), 32U);
  EXPECT_EQ(f.length, 32);
  EXPECT_EQ(norvak_qelMsgDecodeState(record, frame.data() + 10, 22), 1);
  EXPECT_EQ(hex(record, sizeof record), hex(frame));
}

}  // namespace
