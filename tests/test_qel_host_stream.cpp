// SPDX-License-Identifier: MIT
// Streams of the host's direction: command frames and network messages, found
// exactly as a byte-at-a-time model of the hunting rule finds them, whatever
// the chunks, with each frame's offset and the counts.
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "host_stream_model.h"
#include "norvak_qel_stream.h"
#include "test_support.h"

namespace {

using model::hostModel;
using model::HostOutcome;
using model::show;

// Feeds `s` in chunks of the given sizes (the last repeated), through Feed
// or FeedFrames.
HostOutcome feed(const Bytes &s, unsigned kind, const std::vector<size_t> &chunks, bool batched) {
  norvak_qel_stream stream;
  EXPECT_EQ(norvak_qelStreamInit(&stream, kind), 1);
  HostOutcome out{};
  size_t at = 0;
  size_t piece = 0;
  while (at < s.size()) {
    const size_t size = chunks[piece < chunks.size() - 1 ? piece++ : piece];
    const size_t len = std::min(size, s.size() - at);
    size_t taken = 0;
    for (;;) {
      norvak_qel_frame frames[3];
      size_t count = 0;
      if (batched) {
        taken += norvak_qelStreamFeedFrames(&stream, s.data() + at + taken, len - taken, frames, 3,
                                            &count);
      } else {
        taken += norvak_qelStreamFeed(&stream, s.data() + at + taken, len - taken, frames);
        count = frames[0].length != 0 ? 1 : 0;
      }
      for (size_t k = 0; k < count; ++k) {
        out.frames.push_back({frames[k].offset, frames[k].kind,
                              Bytes(frames[k].data, frames[k].data + frames[k].length)});
      }
      if (count == (batched ? 3u : 1u)) {
        continue;
      }
      break;
    }
    EXPECT_EQ(taken, len);
    at += len;
  }
  norvak_qelStreamHostCounts(&stream, &out.counts);
  return out;
}

void expectAsModel(const Bytes &s, unsigned kind, const std::vector<size_t> &chunks) {
  const HostOutcome expected = hostModel(s, kind);
  for (bool batched : {false, true}) {
    const HostOutcome got = feed(s, kind, chunks, batched);
    ASSERT_EQ(show(got.frames), show(expected.frames)) << (batched ? "FeedFrames" : "Feed");
    ASSERT_TRUE(got.frames == expected.frames);
    EXPECT_EQ(got.counts.bytes, expected.counts.bytes);
    EXPECT_EQ(got.counts.commands, expected.counts.commands);
    EXPECT_EQ(got.counts.net_messages, expected.counts.net_messages);
    EXPECT_EQ(got.counts.bad_commands, expected.counts.bad_commands);
    EXPECT_EQ(got.counts.bad_net_messages, expected.counts.bad_net_messages);
    EXPECT_EQ(got.counts.long_net_messages, expected.counts.long_net_messages);
    EXPECT_EQ(got.counts.unframed, expected.counts.unframed);
  }
}

Bytes command(const std::function<void(uint8_t *)> &build) {
  Bytes frame(NORVAK_QEL_FRAME_SIZE);
  build(frame.data());
  return frame;
}

Bytes setAngle(int16_t pitch, int16_t yaw) {
  return command([=](uint8_t *f) { norvak_qelSetAngle(f, pitch, yaw); });
}

Bytes message(const Bytes &payload) {
  Bytes out(NORVAK_QEL_NET_MESSAGE_SIZE(payload.size()));
  qel_msgNetSendPre(out.data(), payload.data(), static_cast<uint8_t>(payload.size()));
  return out;
}

// The frame with its sum one off.
Bytes damaged(Bytes frame) {
  uint8_t &sum = frame.at(frame.size() - 1);
  sum = static_cast<uint8_t>(sum + 1);
  return frame;
}

struct HostCase {
  const char *name;
  friend void PrintTo(const HostCase &c, std::ostream *os) { *os << c.name; }
  unsigned kind;
  Bytes stream;
  std::vector<uint64_t> offsets;  // of the frames found
  uint64_t bad;
  uint64_t unframed;
};

class HostStream : public ::testing::TestWithParam<HostCase> {};

// The stated cases, whole and a byte at a time, against the model too.
TEST_P(HostStream, FindsWhatTheRuleFinds) {
  const HostCase &c = GetParam();
  const HostOutcome whole = feed(c.stream, c.kind, {c.stream.size()}, false);
  std::vector<uint64_t> offsets;
  for (const model::StreamFrame &f : whole.frames) {
    offsets.push_back(f.offset);
  }
  EXPECT_EQ(offsets, c.offsets);
  EXPECT_EQ(whole.counts.bad_commands + whole.counts.bad_net_messages, c.bad);
  EXPECT_EQ(whole.counts.unframed, c.unframed);
  expectAsModel(c.stream, c.kind, {1});
  expectAsModel(c.stream, c.kind, {c.stream.size()});
}

constexpr unsigned kCommand = NORVAK_QEL_STREAM_COMMAND;
constexpr unsigned kNet = NORVAK_QEL_STREAM_NET_MESSAGE;

// A sync pair and a code before a whole valid frame: the candidate at the
// first pair takes 13 of the frame's bytes and fails its sum, and only a hunt
// that goes back into the dropped candidate finds the frame.
Bytes frameInsideADamagedOne() { return concat({{0xEB, 0x90, 0x33}, setAngle(100, -200)}); }

INSTANTIATE_TEST_SUITE_P(
    Cases, HostStream,
    ::testing::Values(
        HostCase{"OneCommand", kCommand, setAngle(9000, -18000), {0}, 0, 0},
        HostCase{"StraySyncByteBefore", kCommand, concat({{0xEB}, setAngle(1, 2)}), {1}, 0, 1},
        HostCase{
            "SyncPairTwiceBefore", kCommand, concat({{0xEB, 0x90}, setAngle(1, 2)}), {2}, 1, 2},
        HostCase{"DamagedThenGood",
                 kCommand,
                 concat({damaged(setAngle(1, 2)), setAngle(3, 4)}),
                 {16},
                 1,
                 16},
        HostCase{"InsideADamagedFrame", kCommand, frameInsideADamagedOne(), {3}, 1, 3},
        HostCase{"UnfinishedAtTheEnd",
                 kCommand,
                 concat({setAngle(1, 2), {0xEB, 0x90, 0x26}}),
                 {0},
                 0,
                 0},
        HostCase{"NoiseOnly", kCommand, Bytes{0x01, 0x90, 0xEB, 0x02, 0xEB}, {}, 0, 4},
        HostCase{"EmptyMessage", kNet, Bytes{0xEB, 0x90, 0x00, 0x00}, {0}, 0, 0},
        HostCase{
            "MessagesBackToBack", kNet, concat({message({1, 2, 3}), message({4})}), {0, 7}, 0, 0},
        HostCase{"MessageBehindADamagedOne",
                 kNet,
                 concat({{0xEB, 0x90, 0x09, 0x05}, message({7, 7}), {0x01, 0x02, 0xFF}}),
                 {4},
                 1,
                 7}),
    CaseName());

TEST(HostStream, ALongMessageIsCountedAndDropped) {
  const Bytes payload(200, 0x11);
  const Bytes s = concat({message(payload), message({9})});
  const HostOutcome got = feed(s, kNet, {64}, false);
  ASSERT_EQ(got.frames.size(), 1u);
  EXPECT_EQ(got.frames[0].offset, 204u);
  EXPECT_EQ(got.counts.long_net_messages, 1u);
  EXPECT_EQ(got.counts.unframed, 204u);
  expectAsModel(s, kNet, {7, 64});
}

TEST(HostStream, InitTakesOneDirectionAndOneHostKind) {
  norvak_qel_stream s;
  const unsigned refused[] = {kCommand | kNet, kCommand | NORVAK_QEL_STREAM_STATE,
                              kNet | NORVAK_QEL_STREAM_REPLY, 64u};
  for (unsigned kinds : refused) {
    EXPECT_EQ(norvak_qelStreamInit(&s, kinds), 0) << kinds;
    norvak_qel_frame f;
    const Bytes frame = setAngle(1, 2);
    EXPECT_EQ(norvak_qelStreamFeed(&s, frame.data(), frame.size(), &f), frame.size());
    EXPECT_EQ(f.length, 0) << "a refused Init finds nothing";
  }
  EXPECT_EQ(norvak_qelStreamInit(&s, kCommand), 1);
  EXPECT_EQ(norvak_qelStreamInit(&s, kNet), 1);
}

TEST(HostStream, ResetForgetsTheHeldBytesAndCounts) {
  norvak_qel_stream s;
  ASSERT_EQ(norvak_qelStreamInit(&s, kCommand), 1);
  const Bytes frame = setAngle(1, 2);
  norvak_qel_frame f;
  norvak_qelStreamFeed(&s, frame.data(), 10, &f);
  norvak_qelStreamReset(&s);
  EXPECT_EQ(norvak_qelStreamFeed(&s, frame.data() + 10, 6, &f), 6u);
  EXPECT_EQ(f.length, 0);
  EXPECT_EQ(norvak_qelStreamFeed(&s, frame.data(), frame.size(), &f), frame.size());
  EXPECT_EQ(f.offset, 6u);
  norvak_qel_host_counts counts;
  norvak_qelStreamHostCounts(&s, &counts);
  EXPECT_EQ(counts.bytes, 22u);
  EXPECT_EQ(counts.commands, 1u);
}

TEST(HostStream, UnitCountsOfAHostStreamHoldItsBytes) {
  norvak_qel_stream s;
  ASSERT_EQ(norvak_qelStreamInit(&s, kCommand), 1);
  const Bytes stream = concat({{0x55}, setAngle(1, 2)});
  norvak_qel_frame f;
  norvak_qelStreamFeed(&s, stream.data(), stream.size(), &f);
  norvak_qel_counts counts;
  norvak_qelStreamCounts(&s, &counts);
  EXPECT_EQ(counts.bytes, 17u);
  EXPECT_EQ(counts.unframed, 1u);
  EXPECT_EQ(counts.state + counts.target + counts.reply + counts.header, 0u);
}

struct PendingCase {
  const char *name;
  friend void PrintTo(const PendingCase &c, std::ostream *os) { *os << c.name; }
  unsigned kind;
  Bytes fed;
  uint64_t offset;
  uint16_t held;
  uint8_t frameKind;
  uint16_t length;
};

class HostPending : public ::testing::TestWithParam<PendingCase> {};

// What a host stream still holds: every undecided byte, from the candidate on.
TEST_P(HostPending, NamesTheCandidate) {
  const PendingCase &c = GetParam();
  norvak_qel_stream s;
  ASSERT_EQ(norvak_qelStreamInit(&s, c.kind), 1);
  norvak_qel_frame f;
  size_t at = 0;
  while (at < c.fed.size()) {
    at += norvak_qelStreamFeed(&s, c.fed.data() + at, c.fed.size() - at, &f);
  }
  norvak_qel_pending p;
  memset(&p, 0xA5, sizeof p);
  norvak_qelStreamPending(&s, &p);
  EXPECT_EQ(p.held, c.held);
  EXPECT_EQ(p.kind, c.frameKind);
  EXPECT_EQ(p.length, c.length);
  if (c.held != 0) {
    EXPECT_EQ(p.offset, c.offset);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, HostPending,
    ::testing::Values(PendingCase{"Nothing", kCommand, setAngle(1, 2), 0, 0, 0, 0},
                      PendingCase{"LoneSyncByte", kCommand, concat({setAngle(1, 2), {0xEB}}), 16, 1,
                                  0, 0},
                      PendingCase{"CommandBegun", kCommand, Bytes{0x01, 0xEB, 0x90, 0x26}, 1, 3,
                                  NORVAK_QEL_KIND_COMMAND, 16},
                      PendingCase{"MessageBeforeItsLength", kNet, Bytes{0xEB, 0x90}, 0, 2,
                                  NORVAK_QEL_KIND_NET_MESSAGE, 0},
                      PendingCase{"LongestMessageBegun", kNet, Bytes{0xEB, 0x90, 0xFF, 0x01}, 0, 4,
                                  NORVAK_QEL_KIND_NET_MESSAGE, 259}),
    CaseName());

TEST(HostStream, HostCountsOfOtherStreamsHoldOnlyTheirBytes) {
  norvak_qel_stream s;
  ASSERT_EQ(norvak_qelStreamInit(&s, NORVAK_QEL_STREAM_STATE), 1);
  const Bytes stream = concat({{0x55, 0x66}, setAngle(1, 2)});
  norvak_qel_frame f;
  norvak_qelStreamFeed(&s, stream.data(), stream.size(), &f);
  norvak_qel_host_counts counts;
  memset(&counts, 0xA5, sizeof counts);
  norvak_qelStreamHostCounts(&s, &counts);
  EXPECT_EQ(counts.bytes, 18u);
  EXPECT_EQ(counts.unframed, 18u);
  EXPECT_EQ(counts.commands + counts.net_messages + counts.bad_commands + counts.bad_net_messages +
                counts.long_net_messages,
            0u);
  EXPECT_EQ(norvak_qelStreamInit(&s, 64u), 0);
  memset(&counts, 0xA5, sizeof counts);
  norvak_qelStreamHostCounts(&s, &counts);
  EXPECT_EQ(counts.bytes + counts.unframed + counts.commands + counts.bad_commands, 0u)
      << "a stream whose Init failed counts nothing";
}

// Streams of frames, damaged frames, sync bytes and noise, cut anywhere.
Bytes randomHostStream(std::mt19937 &rng, unsigned kind, size_t pieces) {
  Bytes s;
  for (size_t p = 0; p < pieces; ++p) {
    Bytes frame;
    if (kind == kCommand) {
      frame = setAngle(static_cast<int16_t>(rng() % 18001) - 9000,
                       static_cast<int16_t>(rng() % 36001) - 18000);
    } else {
      Bytes payload(rng() % 40);
      for (uint8_t &b : payload) {
        b = static_cast<uint8_t>(rng() % 4 == 0 ? 0xEB : rng());
      }
      frame = message(payload);
    }
    switch (rng() % 6) {
      case 0:
        frame = damaged(frame);
        break;
      case 1:
        frame.resize(1 + rng() % frame.size());  // cut short
        break;
      case 2:
        frame = {0xEB, 0x90, static_cast<uint8_t>(rng())};
        break;
      default:
        break;
    }
    s.insert(s.end(), frame.begin(), frame.end());
    if (rng() % 3 == 0) {
      s.push_back(static_cast<uint8_t>(rng() % 2 == 0 ? 0xEB : rng()));
    }
  }
  return s;
}

TEST(HostStream, RandomStreamsAsTheModelFindsThem) {
  std::mt19937 rng(20270102);
  for (unsigned kind : {kCommand, kNet}) {
    for (int round = 0; round < 200; ++round) {
      const Bytes s = randomHostStream(rng, kind, 1 + rng() % 30);
      std::vector<size_t> chunks;
      for (int k = 0; k < 8; ++k) {
        chunks.push_back(1 + rng() % 40);
      }
      expectAsModel(s, kind, chunks);
      if (HasFatalFailure()) {
        ADD_FAILURE() << "stream " << hex(s);
        return;
      }
    }
  }
}

}  // namespace
