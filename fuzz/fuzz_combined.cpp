// SPDX-License-Identifier: MIT
// The combined state and target decoder against the reference model, with
// records the input may prepare, leave as they are or spoil.
#include "fuzz_support.h"
#include "norvak_qel_common.h"
#include "reference_model.h"

namespace {

model::CombinedDecoder reference;
uint8_t libraryState[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_STATE};
uint8_t libraryTarget[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_TARGET};
uint8_t modelState[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_STATE};
uint8_t modelTarget[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_TARGET};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  // Now and then the kind bytes of the records change, as when a host forgets
  // to prepare them.
  if (input.ConsumeIntegralInRange<int>(0, 15) == 0) {
    libraryState[1] = modelState[1] = input.ConsumeIntegral<uint8_t>();
    libraryTarget[1] = modelTarget[1] = input.ConsumeIntegral<uint8_t>();
  }
  forEachChunk(input, [](ExactBlock &stream, const std::vector<uint8_t> &chunk) {
    ExactBlock state(libraryState, sizeof libraryState);
    ExactBlock target(libraryTarget, sizeof libraryTarget);
    const int got = norvak_qelMsgDecodeStateAndTarget(state.data(), target.data(), stream.data(),
                                                      static_cast<uint8_t>(chunk.size()));
    const int expected = reference.feed(modelState, modelTarget, chunk.data(), chunk.size());
    require(got == expected, "kind mask");
    require(state.equals(modelState), "state record");
    require(target.equals(modelTarget), "target record");
    state.copyTo(libraryState);
    target.copyTo(libraryTarget);
  });
  return 0;
}
