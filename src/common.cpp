// SPDX-License-Identifier: MIT
// Frame primitives: the additive checksum every frame uses, the byte-order
// probe offered to hosts, and the header-matched fixed-length frame extractor.
#include <string.h>

#include "frame_scan.h"
#include "norvak_qel_common.h"

namespace {

constexpr int kAssemblyCapacity = 128;

// The extractor's partial frame, header included. One per process, whatever
// header or length a call names.
int recvBuff_len = 0;
uint8_t recvBuff[kAssemblyCapacity];

}  // namespace

NORVAK_QEL_API(uint8_t) norvak_ADD8(const uint8_t *data, uint16_t len) {
  return norvak_qel::additiveSum(data, len);
}

NORVAK_QEL_API(uint8_t) isLittleEndain(void) {
  const uint16_t probe = 0x0061;
  uint8_t lowestAddressed = 0;
  memcpy(&lowestAddressed, &probe, 1);
  return static_cast<uint8_t>(lowestAddressed == 0x61);
}

NORVAK_QEL_API(int)
norvak_decodeMsgOneHead(uint8_t *dst, uint8_t headLen, uint8_t msgLen, const uint8_t *data,
                        uint8_t dataLen) {
  if (msgLen == 0 || msgLen > kAssemblyCapacity || headLen >= msgLen) {
    return 0;
  }
  // Bytes held under a longer frame length cannot complete a shorter frame;
  // keeping them would run the fill position past msgLen.
  if (recvBuff_len >= msgLen) {
    recvBuff_len = 0;
  }
  int held = recvBuff_len;
  int frames = 0;
  int at = 0;
  // Where the frame being received began in this chunk; -1 when it began in
  // an earlier one. A frame that lies whole in the chunk is checked and
  // copied where it lies.
  int frameStart = -1;
  while (at < dataLen) {
    if (held < headLen) {
      if (held == 0) {
        // A mismatch is dropped, never retried as the first header byte, so
        // everything up to the next first header byte can be skipped at once.
        at = norvak_qel::findByte(data, at, dataLen, dst[0]);
        if (at == dataLen) {
          break;
        }
        frameStart = at;
      }
      const uint8_t byte = data[at++];
      if (byte == dst[held]) {
        recvBuff[held++] = byte;
      } else {
        held = 0;
      }
      continue;
    }
    if (held == 0) {
      frameStart = at;
    }
    if (held == headLen && frameStart >= 0 && dataLen - frameStart >= msgLen) {
      const uint8_t *frame = data + frameStart;
      at = frameStart + msgLen;
      held = 0;
      if (norvak_qel::checksumHolds(frame, msgLen)) {
        norvak_qel::deliverFrame(dst, frame, msgLen);
        ++frames;
      }
      continue;
    }
    held = norvak_qel::fillFrame(recvBuff, held, msgLen, data, at, dataLen);
    if (held == msgLen) {
      held = 0;
      if (norvak_qel::checksumHolds(recvBuff, msgLen)) {
        norvak_qel::deliverFrame(dst, recvBuff, msgLen);
        ++frames;
      }
    }
  }
  recvBuff_len = held;
  return frames;
}

#if defined(_WIN32) && !defined(NORVAK_QEL_STATIC)
// The DLL's entry point. The library keeps nothing that needs setting up or
// tearing down, so every notification from the loader simply succeeds. The
// static library has none, so that a DLL linking it keeps its own.
extern "C" int __stdcall DllMain(void * /*instance*/, unsigned long /*reason*/,
                                 void * /*reserved*/) {
  return 1;
}
#endif
