/* SPDX-License-Identifier: MIT */
// The host's 16-byte command frame as the encoders write it and the stream
// library's description reads it back: where each field lies, the command
// code table, and the entries the named encoders take their codes from. One
// layout for both, so that a frame read back is the frame an encoder built.
#ifndef NORVAK_QEL_COMMAND_FRAME_H
#define NORVAK_QEL_COMMAND_FRAME_H

#include <stdint.h>

#include "norvak_qel_common.h"

namespace norvak_qel {
namespace command_frame {

#define NORVAK_QEL_CODE_OF(index, code) code,
constexpr uint8_t kCodes[] = {NORVAK_QEL_COMMAND_CODES(NORVAK_QEL_CODE_OF)};
#undef NORVAK_QEL_CODE_OF

// The header lists each entry with its index, so that a reader sees it; the
// table is only right if those indexes run 0, 1, 2, ... to the last.
#define NORVAK_QEL_INDEX_OF(index, code) index,
constexpr int kListedIndexes[] = {NORVAK_QEL_COMMAND_CODES(NORVAK_QEL_INDEX_OF)};
#undef NORVAK_QEL_INDEX_OF

constexpr bool indexesRunInOrder() {
  for (int i = 0; i < NORVAK_QEL_COMMAND_COUNT; ++i) {
    if (kListedIndexes[i] != i) {
      return false;
    }
  }
  return true;
}
static_assert(sizeof kCodes == NORVAK_QEL_COMMAND_COUNT, "one code per table index");
static_assert(indexesRunInOrder(), "the table lists its entries in index order");

// The entries whose codes the named encoders write.
constexpr int kTrackPointIndex = 12;
constexpr int kTurnIndex = 22;
constexpr int kZoomIndex = 23;
constexpr int kSetAngleIndex = 26;
constexpr int kGyroDriftIndex = 41;

// Codes 0 to 4 are also the video channels, the primary one written in place
// of the code.
constexpr uint8_t kHighestVideoChannel = 4;

constexpr int kCodeOffset = 2;
// Two little-endian int16 fields, and the single bytes after them.
constexpr int kFirstFieldOffset = 3;
constexpr int kSecondFieldOffset = 5;
constexpr int kSecondaryChannelOffset = 7;
constexpr int kZoomSpeedOffset = 8;
// The sum of every byte before it.
constexpr int kChecksumOffset = NORVAK_QEL_FRAME_SIZE - 1;

}  // namespace command_frame
}  // namespace norvak_qel

#endif
