// SPDX-License-Identifier: MIT
// The decoder core in both ways of reading many bytes at once: the build uses
// vectors on 64-bit hosts and 32-bit words elsewhere, and each must find
// exactly what the literal model finds, so both run here on every host.
#include <string.h>

#include <algorithm>

#include "qel_stream_core.h"
#include "reference_model.h"
#include "telemetry_stream.h"
#include "test_support.h"

namespace {

using norvak_qel::Completion;
using norvak_qel::Outcome;
using norvak_qel::Reading;

constexpr uint8_t kStateKind = NORVAK_QEL_KIND_STATE;
constexpr uint8_t kTargetKind = NORVAK_QEL_KIND_TARGET;

// Each scan run over a chunk as an export runs it: every valid frame is
// copied to the record of its kind, and the call returns how many there were
// and, in `mask`, the kinds among them as the combined export reports them.
// With `oneScan`, the scan is the one compiled for both kinds, taking those
// its RecordKinds name, as a 64-bit build's streams run it.
template <Reading reading, bool oneScan, bool state, bool target>
int scanRecordsInto(norvak_qel::RecordMachine &machine, uint8_t *stateOut, uint8_t *targetOut,
                    const uint8_t *data, size_t len, int *mask) {
  const norvak_qel::RecordKinds kinds = {state, target, &kStateKind, &kTargetKind};
  int frames = 0;
  *mask = 0;
  for (size_t at = 0;;) {
    constexpr bool mayTakeState = oneScan || state;
    constexpr bool mayTakeTarget = oneScan || target;
    const Completion done = norvak_qel::scanRecords<mayTakeState, mayTakeTarget, reading>(
        machine, kinds, data, len, at);
    if (done.outcome == Outcome::kEnd) {
      return frames;
    }
    if (done.outcome == Outcome::kValid) {
      const bool isState = done.kind == kStateKind;
      uint8_t *out = isState ? stateOut : targetOut;
      norvak_qel::deliverFixedFrame<norvak_qel::kRecordSize, reading>(out, done.frame);
      out[1] = done.kind;
      *mask |= isState ? NORVAK_QEL_GOT_STATE : NORVAK_QEL_GOT_TARGET;
      ++frames;
    }
  }
}

template <Reading reading>
int scanRepliesInto(norvak_qel::ReplyMachine &machine, uint8_t *out, const uint8_t *data,
                    size_t len) {
  int frames = 0;
  for (size_t at = 0;;) {
    const Completion done = norvak_qel::scanReplies<reading>(machine, data, len, at);
    if (done.outcome == Outcome::kEnd) {
      return frames;
    }
    if (done.outcome == Outcome::kValid) {
      memcpy(out, done.frame, done.length);
      ++frames;
    }
  }
}

template <Reading reading>
int scanHeaderInto(norvak_qel::HeaderMachine &machine, const uint8_t *header, uint8_t *out,
                   const uint8_t *data, size_t len) {
  int frames = 0;
  for (size_t at = 0;;) {
    const Completion done =
        norvak_qel::scanHeader<reading>(machine, header, 2, NORVAK_QEL_RECORD_SIZE, data, len, at);
    if (done.outcome == Outcome::kEnd) {
      return frames;
    }
    if (done.outcome == Outcome::kValid) {
      memcpy(out, done.frame, done.length);
      ++frames;
    }
  }
}

// Streams that try the hunts hardest: telemetry with damage and noise, runs
// of sync bytes before kind bytes, and random bytes drawn mostly from the
// bytes that start frames.
Bytes hardStream(uint64_t seed) {
  telemetry::StreamOptions options;
  options.frames = 1500;
  options.damageRate = 0.05;
  options.noiseRate = 0.2;
  Bytes stream = telemetry::telemetryStream(seed, options).bytes;
  telemetry::Rng rng(seed + 1);
  static const uint8_t kFrameBytes[] = {0xEE, 0x16, 0x18, 0x19, 0x00, 0x7C, 0xFF};
  for (int i = 0; i < 20000; ++i) {
    stream.push_back(kFrameBytes[rng.below(sizeof kFrameBytes)]);
  }
  for (int run = 1; run <= 6; ++run) {
    for (uint8_t kind : {kStateKind, kTargetKind, uint8_t{0x19}}) {
      stream.insert(stream.end(), static_cast<size_t>(run), 0xEE);
      Bytes frame =
          kind == 0x19
              ? telemetry::randomReply(rng, false)
              : telemetry::fixedFrame(
                    rng, kind == kStateKind ? telemetry::Kind::State : telemetry::Kind::Target,
                    false);
      stream.insert(stream.end(), frame.begin() + 1, frame.end());
    }
  }
  const Bytes more = telemetry::telemetryStream(seed + 2, options).bytes;
  stream.insert(stream.end(), more.begin(), more.end());
  return stream;
}

template <Reading reading, bool oneScan>
void compareWithModel(uint64_t seed, size_t maxChunk) {
  const Bytes stream = hardStream(seed);
  model::FixedKindDecoder stateModel(kStateKind);
  model::FixedKindDecoder targetModel(kTargetKind);
  model::CombinedDecoder combinedModel;
  model::ReplyDecoder replyModel;
  model::HeaderMatchedDecoder headerModel;
  norvak_qel::RecordMachine state = {};
  norvak_qel::RecordMachine target = {};
  norvak_qel::RecordMachine combined = {};
  norvak_qel::ReplyMachine reply = {};
  norvak_qel::HeaderMachine header = {};
  static const uint8_t kHeader[2] = {0xEE, kStateKind};
  // Records of the state, target, combined state, combined target, reply and
  // header-matched decoders; the header-matched model reads its header from
  // its record.
  uint8_t got[6][128] = {};
  uint8_t want[6][128] = {};
  want[2][1] = got[2][1] = kStateKind;
  want[3][1] = got[3][1] = kTargetKind;
  memcpy(want[5], kHeader, sizeof kHeader);
  memcpy(got[5], kHeader, sizeof kHeader);
  telemetry::Rng rng(seed + 3);
  int mask = 0;
  for (size_t at = 0, call = 0; at < stream.size(); ++call) {
    const size_t len =
        std::min<size_t>(rng.below(static_cast<uint32_t>(maxChunk) + 1), stream.size() - at);
    const uint8_t *chunk = stream.data() + at;
    ASSERT_EQ(
        (scanRecordsInto<reading, oneScan, true, false>(state, got[0], got[0], chunk, len, &mask)),
        stateModel.feed(want[0], chunk, len))
        << "call " << call;
    ASSERT_EQ(
        (scanRecordsInto<reading, oneScan, false, true>(target, got[1], got[1], chunk, len, &mask)),
        targetModel.feed(want[1], chunk, len))
        << "call " << call;
    scanRecordsInto<reading, oneScan, true, true>(combined, got[2], got[3], chunk, len, &mask);
    ASSERT_EQ(mask, combinedModel.feed(want[2], want[3], chunk, len)) << "call " << call;
    ASSERT_EQ(scanRepliesInto<reading>(reply, got[4], chunk, len),
              replyModel.feed(want[4], chunk, len))
        << "call " << call;
    ASSERT_EQ(scanHeaderInto<reading>(header, kHeader, got[5], chunk, len),
              headerModel.feed(want[5], 2, NORVAK_QEL_RECORD_SIZE, chunk, len))
        << "call " << call;
    for (int decoder = 0; decoder < 6; ++decoder) {
      ASSERT_EQ(memcmp(got[decoder], want[decoder], 128), 0)
          << "decoder " << decoder << ", call " << call << ": " << hex(got[decoder], 128)
          << " against " << hex(want[decoder], 128);
    }
    at += len;
  }
}

template <class Reading>
class BothReadings : public ::testing::Test {};

template <Reading reading>
struct Way {
  static constexpr Reading kReading = reading;
};
using Ways = ::testing::Types<Way<Reading::kVectors>, Way<Reading::kWords>>;
struct WayName {
  template <class Way>
  static std::string GetName(int /*index*/) {
    return Way::kReading == Reading::kWords ? "Words" : "Vectors";
  }
};
TYPED_TEST_SUITE(BothReadings, Ways, WayName);

TYPED_TEST(BothReadings, FindWhatTheModelFindsInFullChunks) {
  compareWithModel<TypeParam::kReading, false>(11, NORVAK_QEL_CHUNK_MAX);
  compareWithModel<TypeParam::kReading, true>(11, NORVAK_QEL_CHUNK_MAX);
}

TYPED_TEST(BothReadings, FindWhatTheModelFindsInShortChunks) {
  compareWithModel<TypeParam::kReading, false>(12, 9);
  compareWithModel<TypeParam::kReading, true>(12, 9);
}

// Every length a frame's checksum covers, at every alignment, with bytes
// that carry between the lanes of a word.
TYPED_TEST(BothReadings, ChecksumOfEveryLength) {
  uint8_t bytes[256];
  telemetry::Rng rng(13);
  for (uint8_t &byte : bytes) {
    byte = static_cast<uint8_t>(rng.below(3) == 0 ? 0xFF : rng.byte());
  }
  for (size_t offset = 0; offset < 4; ++offset) {
    for (size_t frameLen = 1; frameLen <= norvak_qel::kAssemblySize; ++frameLen) {
      uint8_t *frame = bytes + offset;
      const uint8_t sum = norvak_qel::additiveSum(frame, frameLen - 1);
      const uint8_t kept = frame[frameLen - 1];
      for (const uint8_t last : {sum, static_cast<uint8_t>(sum + 1)}) {
        frame[frameLen - 1] = last;
        EXPECT_EQ(norvak_qel::checksumHoldsIn<TypeParam::kReading>(frame, frameLen,
                                                                   sizeof bytes - offset),
                  last == sum)
            << "length " << frameLen << ", offset " << offset;
      }
      frame[frameLen - 1] = kept;
    }
  }
}

// The search for one byte from every start, at every alignment, with the
// byte at every place up to past the end and none: the words take 8 bytes a
// turn, then 4, then one, and each step must stop at the first match, with
// bytes one off the one sought (a borrow between lanes) all around it.
TYPED_TEST(BothReadings, FindByteAtEveryPlace) {
  constexpr size_t kLen = 40;
  constexpr uint8_t kSought = 0xEE;
  uint8_t bytes[kLen + 3];
  for (size_t offset = 0; offset < 4; ++offset) {
    uint8_t *data = bytes + offset;
    for (size_t place = 0; place <= kLen; ++place) {
      for (size_t i = 0; i < kLen; ++i) {
        data[i] = static_cast<uint8_t>(i % 3 == 0 ? kSought + 1 : i % 3 == 1 ? kSought - 1 : 0);
      }
      if (place < kLen) {
        data[place] = kSought;
      }
      // A second match further on must not be the one found.
      if (place + 3 < kLen) {
        data[place + 3] = kSought;
      }
      for (size_t at = 0; at < kLen; ++at) {
        const size_t expected = place >= at                           ? place
                                : place + 3 >= at && place + 3 < kLen ? place + 3
                                                                      : kLen;
        EXPECT_EQ(norvak_qel::findByte<TypeParam::kReading>(data, at, kLen, kSought), expected)
            << "byte at " << place << ", from " << at << ", offset " << offset;
      }
    }
  }
}

// A record's checksum from its 32 bytes in whole words, at every alignment,
// with bytes that carry between the lanes, and the kind byte it is taken with
// in place of the frame's.
TYPED_TEST(BothReadings, RecordChecksumWithAnyKind) {
  uint8_t bytes[norvak_qel::kRecordSize + 3];
  telemetry::Rng rng(14);
  for (int trial = 0; trial < 200; ++trial) {
    const size_t offset = static_cast<size_t>(trial) % 4;
    uint8_t *frame = bytes + offset;
    for (size_t i = 0; i < norvak_qel::kRecordSize; ++i) {
      frame[i] = static_cast<uint8_t>(rng.below(2) == 0 ? 0xFF : rng.byte());
    }
    const uint8_t kind = rng.byte();
    const uint8_t stored = frame[1];
    frame[1] = kind;
    const uint8_t sum = norvak_qel::additiveSum(frame, norvak_qel::kRecordSize - 1);
    frame[1] = stored;
    for (const uint8_t last :
         {sum, static_cast<uint8_t>(sum + 1), static_cast<uint8_t>(sum + 128)}) {
      frame[norvak_qel::kRecordSize - 1] = last;
      EXPECT_EQ(norvak_qel::recordChecksumHolds<TypeParam::kReading>(frame, kind), last == sum)
          << "trial " << trial;
    }
  }
}

// A record that overlaps the frame it receives, by any number of bytes
// either way, holds the frame as it was read.
TYPED_TEST(BothReadings, RecordOverlappingItsFrame) {
  for (int shift = -33; shift <= 33; ++shift) {
    uint8_t bytes[100];
    for (size_t i = 0; i < sizeof bytes; ++i) {
      bytes[i] = static_cast<uint8_t>(i);
    }
    uint8_t *frame = bytes + 34;
    const Bytes expected(frame, frame + norvak_qel::kRecordSize);
    norvak_qel::deliverFixedFrame<norvak_qel::kRecordSize, TypeParam::kReading>(frame + shift,
                                                                                frame);
    EXPECT_EQ(hex(frame + shift, norvak_qel::kRecordSize), hex(expected)) << "shift " << shift;
  }
}

}  // namespace
