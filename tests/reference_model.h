// A literal, byte-at-a-time model of the library's checksum and stream
// decoders, written as plainly as possible so that the optimised library can
// be compared with it call by call. Each model owns its state, so a test or a
// fuzzer can run it beside the library's process-wide decoders.
#ifndef NORVAK_QEL_REFERENCE_MODEL_H
#define NORVAK_QEL_REFERENCE_MODEL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace model {

inline uint8_t add8(const uint8_t *data, size_t len) {
  uint8_t sum = 0;
  for (size_t i = len; i > 0; --i) {
    sum = static_cast<uint8_t>(sum + data[i - 1]);
  }
  return sum;
}

// State or target decoder: a sync byte not followed at once by the kind byte
// returns the decoder to hunting.
struct FixedKindDecoder {
  explicit FixedKindDecoder(uint8_t kindByte) : kind(kindByte) {}

  int feed(uint8_t *out, const uint8_t *data, size_t len) {
    int frames = 0;
    for (size_t i = 0; i < len; ++i) {
      const uint8_t byte = data[i];
      if (recv_len == 0) {
        if (byte == 0xEE) {
          recv_len = 1;
        }
      } else if (recv_len == 1) {
        recv_len = byte == kind ? 2 : 0;
      } else {
        recv_buff[recv_len] = byte;
        recv_len += 1;
        if (recv_len == 32) {
          recv_buff[0] = 0xEE;
          recv_buff[1] = kind;
          recv_len = 0;
          if (add8(recv_buff, 31) == recv_buff[31]) {
            memcpy(out, recv_buff, 32);
            frames += 1;
          }
        }
      }
    }
    return frames;
  }

  uint8_t kind;
  int recv_len = 0;
  uint8_t recv_buff[32] = {};
};

// Combined decoder: the kind byte entering the checksum is read from the
// destination record.
struct CombinedDecoder {
  int feed(uint8_t *stateOut, uint8_t *targetOut, const uint8_t *data, size_t len) {
    int mask = 0;
    for (size_t i = 0; i < len; ++i) {
      const uint8_t byte = data[i];
      if (recv_len == 0) {
        if (byte == 0xEE) {
          recv_len = 1;
        }
      } else if (recv_len == 1) {
        if (byte == 0x16) {
          recv_len = 2;
          recvType = 1;
        } else if (byte == 0x18) {
          recv_len = 2;
          recvType = 2;
        } else {
          recv_len = 0;
        }
      } else {
        recv_buff[recv_len] = byte;
        recv_len += 1;
        if (recv_len == 32) {
          recv_buff[0] = 0xEE;
          uint8_t *record = recvType == 1 ? stateOut : targetOut;
          recv_buff[1] = record[1];
          recv_len = 0;
          if (add8(recv_buff, 31) != recv_buff[31]) {
            recvType = 0;
          } else {
            memcpy(record, recv_buff, 32);
            mask |= recvType;
            recvType = 0;
          }
        }
      }
    }
    return mask;
  }

  int recv_len = 0;
  uint8_t recvType = 0;
  uint8_t recv_buff[32] = {};
};

// Reply decoder: a length byte above 123 drops the reply at once.
struct ReplyDecoder {
  int feed(uint8_t *out, const uint8_t *data, size_t len) {
    int replies = 0;
    for (size_t i = 0; i < len; ++i) {
      const uint8_t byte = data[i];
      if (recv_len == 0) {
        if (byte == 0xEE) {
          recv_len = 1;
        }
      } else if (recv_len == 1) {
        recv_len = byte == 0x19 ? 2 : 0;
      } else {
        recv_buff[recv_len] = byte;
        recv_len += 1;
        if (recv_len <= 3) {
          continue;
        }
        const int n = recv_buff[3];
        if (n > 123) {
          recv_len = 0;
          continue;
        }
        if (recv_len <= n + 4) {
          continue;
        }
        recv_buff[0] = 0xEE;
        recv_buff[1] = 0x19;
        const auto frameLen = static_cast<size_t>(recv_len);
        if (add8(recv_buff, frameLen - 1) == recv_buff[frameLen - 1]) {
          memcpy(out, recv_buff, frameLen);
          replies += 1;
        }
        recv_len = 0;
      }
    }
    return replies;
  }

  int recv_len = 0;
  uint8_t recv_buff[128] = {};
};

// Header-matched extractor, with the library's rules for calls that break the
// length contract (refused) and for a length shorter than what is held (the
// held bytes are dropped).
struct HeaderMatchedDecoder {
  int feed(uint8_t *dst, uint8_t headLen, uint8_t msgLen, const uint8_t *data, size_t dataLen) {
    if (msgLen == 0 || msgLen > 128 || headLen >= msgLen) {
      return 0;
    }
    if (recvBuff_len >= msgLen) {
      recvBuff_len = 0;
    }
    int frames = 0;
    for (size_t i = 0; i < dataLen; ++i) {
      const uint8_t byte = data[i];
      if (recvBuff_len < headLen) {
        if (byte == dst[recvBuff_len]) {
          recvBuff[recvBuff_len] = byte;
          recvBuff_len += 1;
        } else {
          recvBuff_len = 0;
        }
      } else {
        recvBuff[recvBuff_len] = byte;
        recvBuff_len += 1;
        if (recvBuff_len == msgLen) {
          recvBuff_len = 0;
          if (add8(recvBuff, msgLen - 1U) == recvBuff[msgLen - 1]) {
            memcpy(dst, recvBuff, msgLen);
            frames += 1;
          }
        }
      }
    }
    return frames;
  }

  int recvBuff_len = 0;
  uint8_t recvBuff[128] = {};
};

}  // namespace model

#endif
