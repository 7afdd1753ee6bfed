// SPDX-License-Identifier: MIT
// Frame primitives: the additive checksum every frame uses, the byte-order
// probe offered to hosts, and the header-matched fixed-length frame extractor.
#include <string.h>

#include "frame_scan.h"
#include "norvak_qel_common.h"
#include "qel_stream_core.h"

namespace {

// The extractor's partial frame, header included. One per process, whatever
// header or length a call names.
norvak_qel::HeaderMachine headerExtractor;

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
  if (msgLen == 0 || msgLen > norvak_qel::kAssemblySize || headLen >= msgLen) {
    return 0;
  }
  // Bytes held under a longer frame length cannot complete a shorter frame;
  // keeping them would run the fill position past msgLen.
  if (headerExtractor.filled >= msgLen) {
    headerExtractor.filled = 0;
  }
  int frames = 0;
  size_t at = 0;
  for (;;) {
    // The header is read from dst as the scan goes: each copied frame begins
    // with the header bytes it matched, so it stays the same.
    const norvak_qel::Completion done =
        norvak_qel::scanHeader(headerExtractor, dst, headLen, msgLen, data, dataLen, at);
    if (done.outcome == norvak_qel::Outcome::kEnd) {
      return frames;
    }
    if (done.outcome == norvak_qel::Outcome::kValid) {
      norvak_qel::deliverFrame(dst, done.frame, done.length);
      ++frames;
    }
  }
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
