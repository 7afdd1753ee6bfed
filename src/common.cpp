// Frame primitives: the additive checksum every frame uses, the byte-order
// probe offered to hosts, and the header-matched fixed-length frame extractor.
#include <string.h>

#include "norvak_qel_common.h"

namespace {

constexpr int kAssemblyCapacity = 128;

// The extractor's partial frame, header included. One per process, whatever
// header or length a call names.
int recvBuff_len = 0;
uint8_t recvBuff[kAssemblyCapacity];

}  // namespace

NORVAK_QEL_API(uint8_t) norvak_ADD8(const uint8_t *data, uint16_t len) {
  // A wide accumulator gives the same sum modulo 256 and lets the compiler
  // vectorise the loop.
  unsigned sum = 0;
  for (uint16_t i = 0; i < len; ++i) {
    sum += data[i];
  }
  return static_cast<uint8_t>(sum & 0xFFU);
}

NORVAK_QEL_API(uint8_t) isLittleEndain(void) {
  const uint16_t probe = 0x0061;
  uint8_t lowestAddressed = 0;
  memcpy(&lowestAddressed, &probe, 1);
  return lowestAddressed == 0x61 ? 1 : 0;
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
  int frames = 0;
  int at = 0;
  while (at < dataLen) {
    if (recvBuff_len < headLen) {
      if (recvBuff_len == 0) {
        // A mismatch is dropped, never retried as the first header byte, so
        // everything up to the next first header byte can be skipped at once.
        const void *start = memchr(data + at, dst[0], static_cast<size_t>(dataLen - at));
        if (start == nullptr) {
          break;
        }
        at = static_cast<int>(static_cast<const uint8_t *>(start) - data);
      }
      const uint8_t byte = data[at++];
      if (byte == dst[recvBuff_len]) {
        recvBuff[recvBuff_len++] = byte;
      } else {
        recvBuff_len = 0;
      }
      continue;
    }
    const int wanted = msgLen - recvBuff_len;
    const int available = dataLen - at;
    const int taken = wanted < available ? wanted : available;
    memcpy(recvBuff + recvBuff_len, data + at, static_cast<size_t>(taken));
    recvBuff_len += taken;
    at += taken;
    if (recvBuff_len == msgLen) {
      recvBuff_len = 0;
      const uint8_t sum = norvak_ADD8(recvBuff, static_cast<uint16_t>(msgLen - 1));
      if (sum == recvBuff[msgLen - 1]) {
        memcpy(dst, recvBuff, msgLen);
        ++frames;
      }
    }
  }
  return frames;
}

#if defined(_WIN32)
// The DLL's entry point. The library keeps nothing that needs setting up or
// tearing down, so every notification from the loader simply succeeds.
extern "C" int __stdcall DllMain(void * /*instance*/, unsigned long /*reason*/,
                                 void * /*reserved*/) {
  return 1;
}
#endif
