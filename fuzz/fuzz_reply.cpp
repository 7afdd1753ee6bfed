// SPDX-License-Identifier: MIT
// The reply decoder against the reference model, with a reply buffer of
// exactly the documented 128 bytes.
#include "fuzz_support.h"
#include "norvak_qel_common.h"
#include "reference_model.h"

namespace {

model::ReplyDecoder reference;
uint8_t libraryReply[NORVAK_QEL_REPLY_BUFFER_SIZE];
uint8_t modelReply[NORVAK_QEL_REPLY_BUFFER_SIZE];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  forEachChunk(input, [](ExactBlock &stream, const std::vector<uint8_t> &chunk) {
    ExactBlock reply(libraryReply, sizeof libraryReply);
    const int got = norvak_qelMsgDecodeCmdReply(reply.data(), stream.data(),
                                                static_cast<uint8_t>(chunk.size()));
    const int expected = reference.feed(modelReply, chunk.data(), chunk.size());
    require(got == expected, "reply count");
    require(reply.equals(modelReply), "reply buffer");
    reply.copyTo(libraryReply);
  });
  return 0;
}
