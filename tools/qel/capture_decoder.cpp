// SPDX-License-Identifier: MIT
#include "capture_decoder.h"

#include <stdio.h>

#include "errors.h"
#include "output.h"

namespace qel {

void CaptureDecoder::feed(const uint8_t *bytes, size_t len) {
  for (size_t i = 0; i < len; ++i, ++offset_) {
    tracker_.feed(bytes[i], offset_);
    const int kinds = norvak_qelMsgDecodeStateAndTarget(state_, target_, bytes + i, 1);
    if (kinds & NORVAK_QEL_GOT_STATE) {
      print("state", state_, NORVAK_QEL_RECORD_SIZE);
      ++states_;
    }
    if (kinds & NORVAK_QEL_GOT_TARGET) {
      print("target", target_, NORVAK_QEL_RECORD_SIZE);
      ++targets_;
    }
    if (norvak_qelMsgDecodeCmdReply(reply_, bytes + i, 1) > 0) {
      print("reply", reply_, static_cast<size_t>(reply_[3]) + 5);
      ++replies_;
    }
  }
}

void CaptureDecoder::summarise() const {
  fprintf(stderr, "%zu state, %zu target, %zu reply frames; %zu bytes read\n", states_, targets_,
          replies_, offset_);
}

void CaptureDecoder::print(const char *kind, const uint8_t *frame, size_t len) {
  writeLine(std::to_string(offset_ + 1 - len) + " " + kind + " " + hexLine(frame, len));
}

int failWithSummary(const std::string &message, const CaptureDecoder &decoder) {
  fprintf(stderr, "qel: %s\n", message.c_str());
  decoder.summarise();
  return kExitFailure;
}

}  // namespace qel
