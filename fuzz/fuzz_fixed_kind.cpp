// SPDX-License-Identifier: MIT
// The state or target decoder (FUZZ_KIND picks which) against the reference
// model. Both keep their state from one input to the next, as the library's
// process-wide decoder does.
#include "fuzz_support.h"
#include "norvak_qel_common.h"
#include "reference_model.h"

namespace {

#if FUZZ_KIND == NORVAK_QEL_KIND_STATE
const auto decode = norvak_qelMsgDecodeState;
#else
const auto decode = norvak_qelMsgDecodeTarget;
#endif

model::FixedKindDecoder reference(FUZZ_KIND);
uint8_t libraryRecord[NORVAK_QEL_RECORD_SIZE];
uint8_t modelRecord[NORVAK_QEL_RECORD_SIZE];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  forEachChunk(input, [](ExactBlock &stream, const std::vector<uint8_t> &chunk) {
    ExactBlock record(libraryRecord, sizeof libraryRecord);
    const int got = decode(record.data(), stream.data(), static_cast<uint8_t>(chunk.size()));
    const int expected = reference.feed(modelRecord, chunk.data(), chunk.size());
    require(got == expected, "frame count");
    require(record.equals(modelRecord), "record");
    record.copyTo(libraryRecord);
  });
  return 0;
}
