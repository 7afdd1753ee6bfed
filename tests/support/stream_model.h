/* SPDX-License-Identifier: MIT */
// What a stream of the stream library must find, worked out with the literal
// decoders of reference_model.h fed one byte at a time, so that each frame's
// last byte, and so its position, is known. On the same byte a state or target
// frame comes before a reply.
#ifndef NORVAK_QEL_STREAM_MODEL_H
#define NORVAK_QEL_STREAM_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "norvak_qel_common.h"
#include "norvak_qel_stream.h"
#include "reference_model.h"

namespace model {

struct StreamFrame {
  uint64_t offset;
  uint8_t kind;
  std::vector<uint8_t> data;
  bool operator==(const StreamFrame &other) const {
    return offset == other.offset && kind == other.kind && data == other.data;
  }
};

class StreamModel {
 public:
  // `kinds` as norvak_qelStreamInit takes them, or 0 for header-matched frames.
  StreamModel(unsigned kinds, const std::vector<uint8_t> &header, uint8_t msgLen)
      : kinds_(kinds),
        headLen_(static_cast<uint8_t>(header.size())),
        msgLen_(msgLen),
        dst_(header) {
    dst_.resize(NORVAK_QEL_REPLY_BUFFER_SIZE);
  }

  // The frames that complete within data[0..len-1], in order.
  std::vector<StreamFrame> feed(const uint8_t *data, size_t len) {
    std::vector<StreamFrame> found;
    const unsigned records = kinds_ & (NORVAK_QEL_STREAM_STATE | NORVAK_QEL_STREAM_TARGET);
    for (size_t i = 0; i < len; ++i, ++at_) {
      const uint8_t *byte = &data[i];
      if (kinds_ == 0) {
        if (matched_.feed(dst_.data(), headLen_, msgLen_, byte, 1) != 0) {
          add(found, 0, dst_.data(), msgLen_);
        }
        continue;
      }
      if (records == NORVAK_QEL_STREAM_STATE && state_.feed(stateRecord_, byte, 1) != 0) {
        add(found, NORVAK_QEL_KIND_STATE, stateRecord_, NORVAK_QEL_RECORD_SIZE);
      }
      if (records == NORVAK_QEL_STREAM_TARGET && target_.feed(targetRecord_, byte, 1) != 0) {
        add(found, NORVAK_QEL_KIND_TARGET, targetRecord_, NORVAK_QEL_RECORD_SIZE);
      }
      if (records == (NORVAK_QEL_STREAM_STATE | NORVAK_QEL_STREAM_TARGET)) {
        const int got = combined_.feed(stateRecord_, targetRecord_, byte, 1);
        if (got == NORVAK_QEL_GOT_STATE) {
          add(found, NORVAK_QEL_KIND_STATE, stateRecord_, NORVAK_QEL_RECORD_SIZE);
        } else if (got == NORVAK_QEL_GOT_TARGET) {
          add(found, NORVAK_QEL_KIND_TARGET, targetRecord_, NORVAK_QEL_RECORD_SIZE);
        }
      }
      if ((kinds_ & NORVAK_QEL_STREAM_REPLY) != 0 && reply_.feed(replyOut_, byte, 1) != 0) {
        add(found, NORVAK_QEL_KIND_REPLY, replyOut_, NORVAK_QEL_REPLY_SIZE(size_t{replyOut_[3]}));
      }
    }
    return found;
  }

  // The most bytes any decoder holds of a partial frame: not decided yet.
  size_t held() const {
    int most = 0;
    for (int n : {state_.recv_len, target_.recv_len, combined_.recv_len, reply_.recv_len,
                  matched_.recvBuff_len}) {
      most = n > most ? n : most;
    }
    return static_cast<size_t>(most);
  }

 private:
  void add(std::vector<StreamFrame> &found, uint8_t kind, const uint8_t *frame, size_t len) {
    found.push_back({at_ + 1 - len, kind, std::vector<uint8_t>(frame, frame + len)});
  }

  unsigned kinds_;
  uint8_t headLen_;
  uint8_t msgLen_;
  uint64_t at_ = 0;
  std::vector<uint8_t> dst_;
  FixedKindDecoder state_{NORVAK_QEL_KIND_STATE};
  FixedKindDecoder target_{NORVAK_QEL_KIND_TARGET};
  CombinedDecoder combined_;
  ReplyDecoder reply_;
  HeaderMatchedDecoder matched_;
  uint8_t stateRecord_[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_STATE};
  uint8_t targetRecord_[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_TARGET};
  uint8_t replyOut_[NORVAK_QEL_REPLY_BUFFER_SIZE] = {};
};

}  // namespace model

#endif
