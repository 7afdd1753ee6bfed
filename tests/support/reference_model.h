/* SPDX-License-Identifier: MIT */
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

// The first two bytes of a frame whose second byte is fixed: hunting for the
// sync byte, then that second byte, or back to hunting. True when `byte` went
// to the hunt, false when it belongs to the frame after them.
inline bool hunt(int &recv_len, uint8_t byte, uint8_t second) {
  if (recv_len == 0) {
    if (byte == 0xEE) {
      recv_len = 1;
    }
    return true;
  }
  if (recv_len == 1) {
    recv_len = byte == second ? 2 : 0;
    return true;
  }
  return false;
}

// State or target decoder: a sync byte not followed at once by the kind byte
// returns the decoder to hunting.
struct FixedKindDecoder {
  explicit FixedKindDecoder(uint8_t kindByte) : kind(kindByte) {}

  int feed(uint8_t *out, const uint8_t *data, size_t len) {
    int frames = 0;
    for (size_t i = 0; i < len; ++i) {
      const uint8_t byte = data[i];
      if (hunt(recv_len, byte, kind)) {
        continue;
      }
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
      if (hunt(recv_len, byte, 0x19)) {
        continue;
      }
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

// The command encoders, step by step: range checks, then zero, code,
// parameters, sync bytes and checksum. Each returns 1 when it built the frame
// and 0 when it refused, leaving the frame untouched.
constexpr uint8_t kCommandCodes[57] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x11, 0x12, 0x50, 0x05, 0x06, 0x09, 0x0A, 0x0D, 0x0E, 0x10,
    0x0F, 0x13, 0x14, 0x15, 0x16, 0x07, 0x08, 0x24, 0x25, 0x33, 0x34, 0x26, 0x27, 0x28, 0x30,
    0x31, 0x00, 0x00, 0x29, 0x2A, 0x2B, 0x2E, 0x2D, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0xBB,
    0xBC, 0xBD, 0xBE, 0xA0, 0xD1, 0xD0, 0xD2, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE};

inline uint8_t commandCode(int index) {
  return index >= 0 && index <= 56 ? kCommandCodes[index] : 0x00;
}

inline void finishFrame(uint8_t *frame) {
  frame[0] = 0xEB;
  frame[1] = 0x90;
  frame[15] = add8(frame, 15);
}

inline void startFrame(uint8_t *frame, uint8_t code) {
  for (int i = 0; i < 16; ++i) {
    frame[i] = 0;
  }
  frame[2] = code;
}

inline void putLittleEndian(uint8_t *at, int value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

inline int encodeCode(uint8_t *frame, uint8_t code) {
  startFrame(frame, code);
  finishFrame(frame);
  return 1;
}

inline int encodeZoom(uint8_t *frame, int speedByte) {
  startFrame(frame, 0x25);
  frame[8] = static_cast<uint8_t>(speedByte & 0xFF);
  finishFrame(frame);
  return 1;
}

inline int encodeZoomUp(uint8_t *frame, uint8_t speed) {
  return encodeZoom(frame, speed > 100 ? 100 : speed);
}

inline int encodeZoomDown(uint8_t *frame, uint8_t speed) {
  return encodeZoom(frame, -(speed > 100 ? 100 : speed));
}

inline int encodeTwoFields(uint8_t *frame, uint8_t code, int first, int second) {
  startFrame(frame, code);
  putLittleEndian(frame + 3, first);
  putLittleEndian(frame + 5, second);
  finishFrame(frame);
  return 1;
}

inline int encodeTurn(uint8_t *frame, int pitch, int yaw) {
  if (pitch < -1000 || pitch > 1000 || yaw < -1000 || yaw > 1000) {
    return 0;
  }
  return encodeTwoFields(frame, 0x24, yaw, pitch);
}

inline int encodeSetAngle(uint8_t *frame, int pitch, int yaw) {
  if (pitch < -9000 || pitch > 9000 || yaw < -18000 || yaw > 18000) {
    return 0;
  }
  return encodeTwoFields(frame, 0x26, yaw, pitch);
}

inline int encodeTrackPoint(uint8_t *frame, int x, int y) {
  if (x < -960 || x > 959 || y < -540 || y > 539) {
    return 0;
  }
  return encodeTwoFields(frame, 0x0D, x, y);
}

inline int encodeGyroDrift(uint8_t *frame, int drift) {
  if (drift < -2000 || drift > 2000) {
    return 0;
  }
  return encodeTwoFields(frame, 0x2C, drift, 0);
}

inline int encodeSwitchVideo(uint8_t *frame, int primaryIndex, int secondaryIndex) {
  startFrame(frame, commandCode(primaryIndex));
  frame[7] = commandCode(secondaryIndex);
  if (frame[2] > 4) {
    frame[2] = 1;
  }
  if (frame[7] > 4 || frame[7] == frame[2]) {
    frame[7] = 0;
  }
  finishFrame(frame);
  return 1;
}

inline void encodeNetMessage(uint8_t *out, const uint8_t *payload, uint8_t len) {
  out[0] = 0xEB;
  out[1] = 0x90;
  out[2] = len;
  for (int i = 0; i < len; ++i) {
    out[3 + i] = payload[i];
  }
  out[3 + len] = add8(out + 3, len);
}

}  // namespace model

#endif
