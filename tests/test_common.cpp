// SPDX-License-Identifier: MIT
// Frame primitives: checksum, byte-order probe and header-matched extractor.
#include <string.h>

#include <algorithm>
#include <memory>

#include "reference_model.h"
#include "telemetry_stream.h"
#include "test_support.h"

namespace {

struct ChecksumCase {
  const char *name;
  friend void PrintTo(const ChecksumCase &c, std::ostream *os) { *os << c.name; }
  Bytes data;
  uint8_t sum;
};

class ChecksumTest : public ::testing::TestWithParam<ChecksumCase> {};

TEST_P(ChecksumTest, SumsModulo256) {
  const ChecksumCase &c = GetParam();
  EXPECT_EQ(norvak_ADD8(c.data.data(), static_cast<uint16_t>(c.data.size())), c.sum);
}

INSTANTIATE_TEST_SUITE_P(
    Sums, ChecksumTest,
    ::testing::Values(ChecksumCase{"OneTwoThree", {0x01, 0x02, 0x03}, 0x06},
                      ChecksumCase{"CarryIsLost", concat({{0xEB, 0x90}, Bytes(13, 0x00)}), 0x7B},
                      ChecksumCase{"Empty", {}, 0x00},
                      ChecksumCase{"AllOnesWrapsTwice", Bytes(2, 0xFF), 0xFE},
                      ChecksumCase{"LongerThanAByteCount", Bytes(300, 0x01), 0x2C},
                      ChecksumCase{"LongestCount", Bytes(65535, 0x01), 0xFF}),
    CaseName());

TEST(Checksum, ZeroLengthReadsNothing) { EXPECT_EQ(norvak_ADD8(nullptr, 0), 0x00); }

TEST(Checksum, MatchesModelAtEveryLengthAndAlignment) {
  const Bytes data = telemetry::randomBytes(7, 600);
  for (size_t start = 0; start < 16; ++start) {
    for (size_t len = 0; len + start <= data.size(); len += 1 + len / 8) {
      ASSERT_EQ(norvak_ADD8(data.data() + start, static_cast<uint16_t>(len)),
                model::add8(data.data() + start, len))
          << "start " << start << " len " << len;
    }
  }
}

TEST(ByteOrder, ProbeAgreesWithTheCompiler) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  EXPECT_EQ(isLittleEndain(), 0);
#else
  EXPECT_EQ(isLittleEndain(), 1);
#endif
}

// Header A5 5A, six-byte frames.
const Bytes kHeader = {0xA5, 0x5A};
const Bytes kFrame = {0xA5, 0x5A, 0x01, 0x02, 0x03, 0x05};
constexpr uint8_t kFrameLen = 6;

class HeaderMatched : public DecoderTest {
 protected:
  // dst holds the header, then a marker that shows whether a frame landed.
  void SetUp() override {
    DecoderTest::SetUp();
    memset(dst, 0xCC, sizeof dst);
    memcpy(dst, kHeader.data(), kHeader.size());
  }

  int feed(const Bytes &chunk, uint8_t headLen = 2, uint8_t msgLen = kFrameLen) {
    return norvak_decodeMsgOneHead(dst, headLen, msgLen, chunk.data(),
                                   static_cast<uint8_t>(chunk.size()));
  }

  Bytes held(size_t len = kFrameLen) const { return Bytes(dst, dst + len); }

  uint8_t dst[129];
};

struct HeaderCase {
  const char *name;
  friend void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.name; }
  Bytes chunk;
  int frames;
  Bytes last;  // the frame dst ends with; empty when none may land
};

class HeaderMatchedCases : public HeaderMatched,
                           public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderMatchedCases, CountsValidFrames) {
  const HeaderCase &c = GetParam();
  EXPECT_EQ(feed(c.chunk), c.frames);
  EXPECT_EQ(hex(held()), hex(c.last.empty() ? concat({kHeader, Bytes(4, 0xCC)}) : c.last));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, HeaderMatchedCases,
    ::testing::Values(
        HeaderCase{"StrayByteThenTwoFrames", concat({{0x00}, kFrame, kFrame}), 2, kFrame},
        HeaderCase{"RepeatedFirstByteIsDropped", concat({{0xA5}, kFrame}), 0, {}},
        HeaderCase{"WrongChecksum", {0xA5, 0x5A, 0x01, 0x02, 0x03, 0x06}, 0, {}},
        HeaderCase{"BodyMayHoldTheHeader",
                   {0xA5, 0x5A, 0xA5, 0x5A, 0x00, 0xFE},
                   1,
                   {0xA5, 0x5A, 0xA5, 0x5A, 0x00, 0xFE}},
        HeaderCase{"MismatchAfterPartialHeader", concat({{0xA5, 0x00}, kFrame}), 1, kFrame},
        HeaderCase{"Empty", {}, 0, {}}),
    CaseName());

TEST_F(HeaderMatched, FrameSplitAcrossCalls) {
  EXPECT_EQ(feed({0xA5}), 0);
  EXPECT_EQ(feed({0x5A, 0x01, 0x02, 0x03, 0x05}), 1);
  EXPECT_EQ(hex(held()), hex(kFrame));
}

TEST_F(HeaderMatched, BadFrameLeavesTheLastGoodOne) {
  EXPECT_EQ(feed(kFrame), 1);
  EXPECT_EQ(feed({0xA5, 0x5A, 0x09, 0x09, 0x09, 0x00}), 0);
  EXPECT_EQ(hex(held()), hex(kFrame));
}

TEST_F(HeaderMatched, NoHeaderIsPlainFixedLengthFraming) {
  const Bytes frames = {0x01, 0x02, 0x03, 0x07, 0x00, 0x07};
  EXPECT_EQ(norvak_decodeMsgOneHead(dst, 0, 3, frames.data(), 6), 2);
  EXPECT_EQ(hex(dst, 3), "07 00 07");
}

TEST_F(HeaderMatched, LongestFrameUsesTheWholeBuffer) {
  Bytes frame = concat({kHeader, telemetry::randomBytes(3, 125)});
  frame.push_back(model::add8(frame.data(), frame.size()));
  ASSERT_EQ(frame.size(), 128U);
  dst[128] = 0x77;
  EXPECT_EQ(feed(frame, 2, 128), 1);
  EXPECT_EQ(hex(held(128)), hex(frame));
  EXPECT_EQ(dst[128], 0x77);
}

struct ContractCase {
  const char *name;
  friend void PrintTo(const ContractCase &c, std::ostream *os) { *os << c.name; }
  uint8_t headLen;
  uint8_t msgLen;
};

class HeaderMatchedContract : public HeaderMatched,
                              public ::testing::WithParamInterface<ContractCase> {};

// A broken length contract is refused and changes nothing: the partial frame
// held before it still completes afterwards.
TEST_P(HeaderMatchedContract, IsRefusedWithoutSideEffects) {
  const ContractCase &c = GetParam();
  ASSERT_EQ(feed({0xA5, 0x5A, 0x01}), 0);
  uint8_t before[sizeof dst];
  memcpy(before, dst, sizeof dst);
  EXPECT_EQ(feed(kFrame, c.headLen, c.msgLen), 0);
  EXPECT_EQ(0, memcmp(before, dst, sizeof dst));
  EXPECT_EQ(feed({0x02, 0x03, 0x05}), 1);
}

INSTANTIATE_TEST_SUITE_P(Lengths, HeaderMatchedContract,
                         ::testing::Values(ContractCase{"ZeroLength", 0, 0},
                                           ContractCase{"LongerThanTheBuffer", 2, 129},
                                           ContractCase{"LongestByte", 2, 255},
                                           ContractCase{"HeaderAsLongAsFrame", 6, 6},
                                           ContractCase{"HeaderLongerThanFrame", 7, 6}),
                         CaseName());

// Switching to a frame length no longer than what is held drops the held bytes
// instead of running past the new length.
TEST_F(HeaderMatched, ShorterLengthDropsThePartialFrame) {
  ASSERT_EQ(feed({0xA5, 0x5A, 0x01, 0x02, 0x03}, 2, 8), 0);
  const Bytes shortFrame = {0xA5, 0x5A, 0x01, 0x00};
  EXPECT_EQ(feed(shortFrame, 2, 4), 1);
  EXPECT_EQ(hex(held(4)), hex(shortFrame));
  EXPECT_EQ(dst[4], 0xCC);
}

TEST_F(HeaderMatched, LongerLengthContinuesThePartialFrame) {
  ASSERT_EQ(feed({0xA5, 0x5A, 0x01}), 0);
  const Bytes rest = {0x02, 0x03, 0x04, 0x09};
  EXPECT_EQ(feed(rest, 2, 7), 1);
  EXPECT_EQ(hex(held(7)), "A5 5A 01 02 03 04 09");
}

TEST_F(HeaderMatched, NeverReadsDstBeyondTheHeader) {
  // dst is a heap block of exactly the two header bytes, so that a sanitizer
  // catches a read of even one byte more. No frame below can land: each one
  // fails its checksum or is cut short, whether it lies whole in a chunk or
  // arrives in pieces.
  auto exact = std::make_unique<uint8_t[]>(kHeader.size());
  memcpy(exact.get(), kHeader.data(), kHeader.size());
  const std::vector<Bytes> chunks = {{0xA5, 0x5A, 0x01, 0x02, 0x03, 0x06},
                                     {0xA5},
                                     {0x5A, 0x01, 0x02},
                                     {0x03, 0x07, 0xA5, 0x00},
                                     {0xA5, 0x00, 0xA5, 0x5A, 0x01, 0x02, 0x03}};
  for (const Bytes &chunk : chunks) {
    EXPECT_EQ(norvak_decodeMsgOneHead(exact.get(), 2, kFrameLen, chunk.data(),
                                      static_cast<uint8_t>(chunk.size())),
              0)
        << hex(chunk);
  }
  EXPECT_EQ(hex(exact.get(), kHeader.size()), hex(kHeader));
}

// The header may lie in the chunk itself, as when a host extracts frames in
// place. The result is then what a byte-at-a-time extractor reading the same
// memory gives: the literal model, run on a copy of the same buffer.
struct InPlaceCase {
  const char *name;
  friend void PrintTo(const InPlaceCase &c, std::ostream *os) { *os << c.name; }
  Bytes chunk;  // laid over the buffer after the header; may overwrite it
  size_t chunkAt;
  int frames;
  Bytes dst;  // what dst holds afterwards
};

class HeaderMatchedInPlace : public DecoderTest,
                             public ::testing::WithParamInterface<InPlaceCase> {};

TEST_P(HeaderMatchedInPlace, GivesWhatAByteAtATimeExtractorGives) {
  const InPlaceCase &c = GetParam();
  Bytes library(64, 0xCC);
  std::copy(kHeader.begin(), kHeader.end(), library.begin());
  std::copy(c.chunk.begin(), c.chunk.end(), library.begin() + static_cast<ptrdiff_t>(c.chunkAt));
  Bytes literal = library;
  const auto len = static_cast<uint8_t>(c.chunk.size());
  EXPECT_EQ(norvak_decodeMsgOneHead(library.data(), 2, kFrameLen, library.data() + c.chunkAt, len),
            c.frames);
  model::HeaderMatchedDecoder reference;
  EXPECT_EQ(reference.feed(literal.data(), 2, kFrameLen, literal.data() + c.chunkAt, len),
            c.frames);
  EXPECT_EQ(hex(library), hex(literal));
  EXPECT_EQ(hex(library.data(), c.dst.size()), hex(c.dst));
}

INSTANTIATE_TEST_SUITE_P(
    Overlaps, HeaderMatchedInPlace,
    ::testing::Values(InPlaceCase{"ChunkIsDst", kFrame, 0, 1, kFrame},
                      InPlaceCase{"ChunkStartsAtTheHeadersLastByte", concat({{0x5A}, kFrame}), 1, 1,
                                  kFrame},
                      InPlaceCase{"TwoFramesRightBehindTheHeader",
                                  concat({kFrame, {0xA5, 0x5A, 0x07, 0x00, 0x00, 0x06}}),
                                  2,
                                  2,
                                  {0xA5, 0x5A, 0x07, 0x00, 0x00, 0x06}}),
    CaseName());

// Random header lengths, frame lengths and chunkings against the literal model,
// call by call.
TEST_F(HeaderMatched, MatchesTheModelOnRandomStreams) {
  telemetry::Rng rng(99);
  model::HeaderMatchedDecoder reference;
  uint8_t modelDst[128] = {};
  uint8_t libDst[128] = {};
  for (int round = 0; round < 200; ++round) {
    const auto msgLen = static_cast<uint8_t>(1 + rng.below(40));
    const auto headLen = static_cast<uint8_t>(rng.below(std::min<uint32_t>(msgLen, 4)));
    for (uint8_t i = 0; i < headLen; ++i) {
      modelDst[i] = static_cast<uint8_t>(0xA0 + i);
    }
    memcpy(libDst, modelDst, sizeof libDst);
    // Streams of valid frames mixed with header fragments and noise.
    Bytes stream;
    for (int piece = 0; piece < 30; ++piece) {
      Bytes frame(modelDst, modelDst + headLen);
      while (frame.size() + 1 < msgLen) {
        frame.push_back(rng.chance(0.1) ? static_cast<uint8_t>(0xA0) : rng.byte());
      }
      frame.push_back(model::add8(frame.data(), frame.size()));
      if (rng.chance(0.2)) {
        frame.resize(rng.below(static_cast<uint32_t>(frame.size()) + 1));
      }
      stream.insert(stream.end(), frame.begin(), frame.end());
    }
    for (size_t at = 0; at < stream.size();) {
      const size_t chunk = std::min<size_t>(rng.below(64), stream.size() - at);
      const int expected = reference.feed(modelDst, headLen, msgLen, stream.data() + at, chunk);
      const int got = norvak_decodeMsgOneHead(libDst, headLen, msgLen, stream.data() + at,
                                              static_cast<uint8_t>(chunk));
      ASSERT_EQ(got, expected) << "round " << round << " at " << at;
      ASSERT_EQ(0, memcmp(libDst, modelDst, msgLen)) << "round " << round << " at " << at;
      at += chunk;
    }
  }
}

}  // namespace
