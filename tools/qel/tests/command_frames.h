/* SPDX-License-Identifier: MIT */
// The host's frames as the library's encoders build them, for the tests of
// the router and the stand-in: a test names the command it sends, and a
// frame it damages is one the encoder built.
#ifndef QEL_TESTS_COMMAND_FRAMES_H
#define QEL_TESTS_COMMAND_FRAMES_H

#include <gtest/gtest.h>
#include <stdint.h>

#include "norvak_qel_common.h"
#include "test_support.h"

template <class Encode>
Bytes built(Encode encode) {
  Bytes frame(NORVAK_QEL_FRAME_SIZE);
  encode(frame.data());
  return frame;
}
inline Bytes turn(int16_t pitch, int16_t yaw) {
  return built([=](uint8_t *f) { EXPECT_EQ(norvak_qelTurn(f, pitch, yaw), 1); });
}
inline Bytes setAngle(int16_t pitch, int16_t yaw) {
  return built([=](uint8_t *f) { EXPECT_EQ(norvak_qelSetAngle(f, pitch, yaw), 1); });
}
inline Bytes zoomUp(uint8_t speed) {
  return built([=](uint8_t *f) { norvak_qelZoomUp(f, speed); });
}
inline Bytes zoomDown(uint8_t speed) {
  return built([=](uint8_t *f) { norvak_qelZoomDown(f, speed); });
}
inline Bytes video(int primary, int secondary) {
  return built([=](uint8_t *f) { norvak_qelSwitchVideo(f, primary, secondary); });
}
inline Bytes raw(uint8_t code) {
  return built([=](uint8_t *f) { norvak_qelCmd(f, code); });
}
inline Bytes turnStop() { return built(norvak_qelTurnStop); }
inline Bytes zoomStop() { return built(norvak_qelZoomStop); }
inline Bytes message(const Bytes &payload) {
  Bytes m(payload.size() + 4);
  qel_msgNetSendPre(m.data(), payload.data(), static_cast<uint8_t>(payload.size()));
  return m;
}
inline Bytes badSum(Bytes frame) {
  frame.back() ^= 0x01;
  return frame;
}

#endif
