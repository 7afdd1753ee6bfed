// SPDX-License-Identifier: MIT
// The header-matched extractor against the reference model. The input may
// switch to another header or frame length between chunks, lengths that break
// the contract included; dst is a heap block of exactly msgLen bytes.
#include "fuzz_support.h"
#include "norvak_qel_common.h"
#include "reference_model.h"

namespace {

model::HeaderMatchedDecoder reference;
uint8_t headLen = 2;
uint8_t msgLen = 6;
uint8_t libraryDst[256] = {0xA5, 0x5A};
uint8_t modelDst[256] = {0xA5, 0x5A};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  const auto maybeSwitch = [&input] {
    if (input.ConsumeIntegralInRange<int>(0, 7) == 0) {
      headLen = input.ConsumeIntegral<uint8_t>();
      msgLen = input.ConsumeIntegral<uint8_t>();
      const std::vector<uint8_t> header = input.ConsumeBytes<uint8_t>(headLen);
      if (!header.empty()) {
        memcpy(libraryDst, header.data(), header.size());
        memcpy(modelDst, header.data(), header.size());
      }
    }
  };
  const auto decodeChunk = [](ExactBlock &stream, const std::vector<uint8_t> &chunk) {
    ExactBlock dst(libraryDst, msgLen);
    const int got = norvak_decodeMsgOneHead(dst.data(), headLen, msgLen, stream.data(),
                                            static_cast<uint8_t>(chunk.size()));
    const int expected = reference.feed(modelDst, headLen, msgLen, chunk.data(), chunk.size());
    require(got == expected, "frame count");
    require(dst.equals(modelDst), "dst");
    dst.copyTo(libraryDst);
  };
  forEachChunk(input, decodeChunk, maybeSwitch);
  return 0;
}
