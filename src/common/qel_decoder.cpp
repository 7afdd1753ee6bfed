// SPDX-License-Identifier: MIT
// Telemetry decoder: resumable stream decoders for the unit's state, target
// and reply frames. Each export keeps its own partial frame from one call to
// the next in one file-local machine state that no call resets; chunks may
// split a frame anywhere and may hold several frames.
#include "frame_scan.h"
#include "norvak_qel_common.h"
#include "qel_stream_core.h"

namespace {

using norvak_qel::Completion;
using norvak_qel::Outcome;

// Each decoder's state: zero when the library is loaded, changed by nothing
// but that decoder's own calls.
norvak_qel::RecordMachine stateDecoder;
norvak_qel::RecordMachine targetDecoder;
norvak_qel::RecordMachine combinedDecoder;
norvak_qel::ReplyMachine replyDecoder;

constexpr uint8_t kStateKind = NORVAK_QEL_KIND_STATE;
constexpr uint8_t kTargetKind = NORVAK_QEL_KIND_TARGET;

struct Delivered {
  int state;
  int target;
};

// Runs `decoder` over the chunk and copies each valid frame into the record of
// its kind, with the kind byte its checksum was taken with (read from
// `stateSum` or `targetSum`). Each frame is copied before the scan reads on,
// so a record that overlaps the chunk holds each frame as its bytes stood when
// it completed. The kinds taken are template arguments, so that each export's
// hunt tests only its own kind bytes.
template <bool takesState, bool takesTarget>
Delivered deliverRecords(norvak_qel::RecordMachine &decoder, const uint8_t *stateSum,
                         const uint8_t *targetSum, uint8_t *stateOut, uint8_t *targetOut,
                         const uint8_t *data, uint8_t len) {
  const norvak_qel::RecordKinds kinds = {takesState, takesTarget, stateSum, targetSum};
  Delivered got = {0, 0};
  norvak_qel::RecordPosition position = {decoder.filled, decoder.receiving, decoder.buff};
  size_t at = 0;
  for (;;) {
    const Completion done =
        norvak_qel::scanRecords<takesState, takesTarget>(position, kinds, data, len, at);
    if (done.outcome == Outcome::kEnd) {
      decoder.filled = position.filled;
      decoder.receiving = position.receiving;
      return got;
    }
    if (done.outcome != Outcome::kValid) {
      continue;
    }
    // A decoder of one kind gets frames of that kind alone.
    const bool isState = !takesTarget || (takesState && done.kind == NORVAK_QEL_KIND_STATE);
    uint8_t *record = isState ? stateOut : targetOut;
    // Only the kinds taken complete, and each taken kind has its sum byte.
    // NOLINTNEXTLINE(clang-analyzer-core.NullDereference)
    const uint8_t sumKind = isState ? *kinds.stateSum : *kinds.targetSum;
    norvak_qel::deliverFixedFrame<NORVAK_QEL_RECORD_SIZE>(record, done.frame);
    record[1] = sumKind;
    ++(isState ? got.state : got.target);
  }
}

}  // namespace

NORVAK_QEL_API(int)
norvak_qelMsgDecodeState(uint8_t *out, const uint8_t *data, uint8_t len) {
  return deliverRecords<true, false>(stateDecoder, &kStateKind, nullptr, out, nullptr, data, len)
      .state;
}

NORVAK_QEL_API(int)
norvak_qelMsgDecodeTarget(uint8_t *out, const uint8_t *data, uint8_t len) {
  return deliverRecords<false, true>(targetDecoder, nullptr, &kTargetKind, nullptr, out, data, len)
      .target;
}

NORVAK_QEL_API(int)
norvak_qelMsgDecodeStateAndTarget(uint8_t *stateOut, uint8_t *targetOut, const uint8_t *data,
                                  uint8_t len) {
  // The kind byte entering each checksum is the record's, not the stream's.
  const Delivered got = deliverRecords<true, true>(combinedDecoder, &stateOut[1], &targetOut[1],
                                                   stateOut, targetOut, data, len);
  return (got.state > 0 ? NORVAK_QEL_GOT_STATE : 0) | (got.target > 0 ? NORVAK_QEL_GOT_TARGET : 0);
}

NORVAK_QEL_API(int)
norvak_qelMsgDecodeCmdReply(uint8_t *out, const uint8_t *data, uint8_t len) {
  int replies = 0;
  size_t at = 0;
  for (;;) {
    const Completion done = norvak_qel::scanReplies(replyDecoder, data, len, at);
    if (done.outcome == Outcome::kEnd) {
      return replies;
    }
    if (done.outcome == Outcome::kValid) {
      norvak_qel::deliverFrame(out, done.frame, done.length);
      ++replies;
    }
  }
}
