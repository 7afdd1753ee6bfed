// SPDX-License-Identifier: MIT
// Command encoder: the 16-byte command frame, the command code table, the
// named command encoders and the network message wrapper. Multi-byte fields
// are written byte by byte, so every frame is the same on any host.
#include <string.h>

#include "command_frame.h"
#include "norvak_qel_common.h"

namespace {

using namespace norvak_qel::command_frame;

constexpr uint8_t kSync0 = NORVAK_QEL_HOST_SYNC0;
constexpr uint8_t kSync1 = NORVAK_QEL_HOST_SYNC1;
constexpr uint8_t kMaxZoomSpeed = NORVAK_QEL_ZOOM_SPEED_MAX;
constexpr uint8_t kFallbackPrimaryChannel = 1;
constexpr uint8_t kNoSecondaryChannel = 0;

// An index with no table entry reads as the table's empty code, so a bad
// index can never read outside the table nor name a code the table lacks.
uint8_t norvak_getCmdCode(int index) {
  if (index < 0 || index >= NORVAK_QEL_COMMAND_COUNT) {
    return 0x00;
  }
  return kCodes[index];
}

void norvak_qelSendPre(uint8_t *frame) {
  frame[0] = kSync0;
  frame[1] = kSync1;
  frame[kChecksumOffset] = norvak_ADD8(frame, kChecksumOffset);
}

void beginFrame(uint8_t *frame, uint8_t code) {
  memset(frame, 0, NORVAK_QEL_FRAME_SIZE);
  frame[kCodeOffset] = code;
}

void putInt16(uint8_t *field, int16_t value) {
  const auto bits = static_cast<uint16_t>(value);
  field[0] = static_cast<uint8_t>(bits & 0xFFU);
  field[1] = static_cast<uint8_t>(bits >> 8);
}

bool within(int16_t value, int lowest, int highest) { return value >= lowest && value <= highest; }

void buildTwoFieldFrame(uint8_t *frame, int codeIndex, int16_t first, int16_t second) {
  beginFrame(frame, norvak_getCmdCode(codeIndex));
  putInt16(frame + kFirstFieldOffset, first);
  putInt16(frame + kSecondFieldOffset, second);
  norvak_qelSendPre(frame);
}

void buildZoomFrame(uint8_t *frame, uint8_t speedByte) {
  beginFrame(frame, norvak_getCmdCode(kZoomIndex));
  frame[kZoomSpeedOffset] = speedByte;
  norvak_qelSendPre(frame);
}

uint8_t cappedZoomSpeed(uint8_t speed) { return speed > kMaxZoomSpeed ? kMaxZoomSpeed : speed; }

}  // namespace

NORVAK_QEL_API(void) norvak_qelCmd(uint8_t *frame, uint8_t code) {
  beginFrame(frame, code);
  norvak_qelSendPre(frame);
}

NORVAK_QEL_API(void) norvak_qelCmdConst(uint8_t *frame, int index) {
  norvak_qelCmd(frame, norvak_getCmdCode(index));
}

NORVAK_QEL_API(void) norvak_qelZoomUp(uint8_t *frame, uint8_t speed) {
  buildZoomFrame(frame, cappedZoomSpeed(speed));
}

NORVAK_QEL_API(void) norvak_qelZoomDown(uint8_t *frame, uint8_t speed) {
  // Two's complement of the capped speed: 10 is sent as 0xF6.
  buildZoomFrame(frame, static_cast<uint8_t>(0x100 - cappedZoomSpeed(speed)));
}

NORVAK_QEL_API(void) norvak_qelZoomStop(uint8_t *frame) { buildZoomFrame(frame, 0); }

NORVAK_QEL_API(void) norvak_qelTurnStop(uint8_t *frame) {
  norvak_qelCmd(frame, norvak_getCmdCode(kTurnIndex));
}

NORVAK_QEL_API(int)
norvak_qelTurn(uint8_t *frame, int16_t pitchSpeed, int16_t yawSpeed) {
  if (!within(pitchSpeed, NORVAK_QEL_TURN_RATE_MIN, NORVAK_QEL_TURN_RATE_MAX) ||
      !within(yawSpeed, NORVAK_QEL_TURN_RATE_MIN, NORVAK_QEL_TURN_RATE_MAX)) {
    return 0;
  }
  buildTwoFieldFrame(frame, kTurnIndex, yawSpeed, pitchSpeed);
  return 1;
}

NORVAK_QEL_API(int) norvak_qelSetAngle(uint8_t *frame, int16_t pitch, int16_t yaw) {
  if (!within(pitch, NORVAK_QEL_PITCH_MIN, NORVAK_QEL_PITCH_MAX) ||
      !within(yaw, NORVAK_QEL_YAW_MIN, NORVAK_QEL_YAW_MAX)) {
    return 0;
  }
  buildTwoFieldFrame(frame, kSetAngleIndex, yaw, pitch);
  return 1;
}

NORVAK_QEL_API(int) norvak_qelTrackPoint(uint8_t *frame, int16_t x, int16_t y) {
  if (!within(x, NORVAK_QEL_TRACK_X_MIN, NORVAK_QEL_TRACK_X_MAX) ||
      !within(y, NORVAK_QEL_TRACK_Y_MIN, NORVAK_QEL_TRACK_Y_MAX)) {
    return 0;
  }
  buildTwoFieldFrame(frame, kTrackPointIndex, x, y);
  return 1;
}

NORVAK_QEL_API(int) norvak_qelGyroDriftCtrl(uint8_t *frame, int16_t drift) {
  if (!within(drift, NORVAK_QEL_DRIFT_MIN, NORVAK_QEL_DRIFT_MAX)) {
    return 0;
  }
  buildTwoFieldFrame(frame, kGyroDriftIndex, drift, 0);
  return 1;
}

NORVAK_QEL_API(void)
norvak_qelSwitchVideo(uint8_t *frame, int primaryIndex, int secondaryIndex) {
  uint8_t primary = norvak_getCmdCode(primaryIndex);
  uint8_t secondary = norvak_getCmdCode(secondaryIndex);
  if (primary > kHighestVideoChannel) {
    primary = kFallbackPrimaryChannel;
  }
  if (secondary > kHighestVideoChannel || secondary == primary) {
    secondary = kNoSecondaryChannel;
  }
  // The primary channel takes the place of the command code.
  beginFrame(frame, primary);
  frame[kSecondaryChannelOffset] = secondary;
  norvak_qelSendPre(frame);
}

NORVAK_QEL_API(void)
qel_msgNetSendPre(uint8_t *out, const uint8_t *payload, uint8_t len) {
  out[0] = kSync0;
  out[1] = kSync1;
  out[2] = len;
  if (len > 0) {  // an empty payload may come as a null pointer
    memcpy(out + 3, payload, len);
  }
  // Unlike the command frame, the sum covers the payload alone.
  out[3 + len] = norvak_ADD8(out + 3, len);
}
