// SPDX-License-Identifier: MIT
#include "turret_model.h"

#include <algorithm>
#include <cmath>

#include "norvak_qel_common.h"

namespace qel {
namespace {

// Moves `at` towards `target` by at most `step`; true once there.
bool approach(double &at, double target, double step) {
  if (std::fabs(target - at) <= step) {
    at = target;
    return true;
  }
  at += target > at ? step : -step;
  return false;
}

}  // namespace

void TurretModel::apply(const norvak_qel_command &command) {
  const int32_t first = command.args[0];
  const int32_t second = command.args[1];
  switch (command.encoder) {
    case NORVAK_QEL_ENCODER_TURN:
    case NORVAK_QEL_ENCODER_TURN_STOP:
      // Turn takes pitch first; turn-stop has both at 0.
      pitchRate_ = first * kTurnRateToHundredthsPerSecond;
      yawRate_ = second * kTurnRateToHundredthsPerSecond;
      slewing_ = false;
      break;
    case NORVAK_QEL_ENCODER_SET_ANGLE:
      pitchTarget_ = first;
      yawTarget_ = second;
      yawRate_ = 0;
      pitchRate_ = 0;
      slewing_ = true;
      break;
    case NORVAK_QEL_ENCODER_ZOOM_UP:
      zoomRate_ = first * kZoomSpeedToPercentPerSecond;
      break;
    case NORVAK_QEL_ENCODER_ZOOM_DOWN:
      zoomRate_ = -first * kZoomSpeedToPercentPerSecond;
      break;
    case NORVAK_QEL_ENCODER_ZOOM_STOP:
      zoomRate_ = 0;
      break;
    case NORVAK_QEL_ENCODER_TRACK_POINT:
      kept_.trackX = first;
      kept_.trackY = second;
      break;
    case NORVAK_QEL_ENCODER_GYRO_DRIFT:
      kept_.drift = first;
      break;
    case NORVAK_QEL_ENCODER_SWITCH_VIDEO:
      kept_.primary = first;
      kept_.secondary = second;
      break;
    default:
      // A raw code moves nothing the model knows of.
      break;
  }
}

void TurretModel::advance(double seconds) {
  if (!(seconds > 0)) {
    return;
  }
  if (slewing_) {
    const double step = slew_ * seconds;
    const bool yawThere = approach(yaw_, yawTarget_, step);
    const bool pitchThere = approach(pitch_, pitchTarget_, step);
    slewing_ = !(yawThere && pitchThere);
  } else {
    // At a limit the turret stops there, and goes on turning away from it
    // when the rate turns round.
    yaw_ = std::clamp(yaw_ + yawRate_ * seconds, static_cast<double>(NORVAK_QEL_YAW_MIN),
                      static_cast<double>(NORVAK_QEL_YAW_MAX));
    pitch_ = std::clamp(pitch_ + pitchRate_ * seconds, static_cast<double>(NORVAK_QEL_PITCH_MIN),
                        static_cast<double>(NORVAK_QEL_PITCH_MAX));
  }
  zoom_ = std::clamp(zoom_ + zoomRate_ * seconds, 0.0, 100.0);
}

TurretState TurretModel::state() const {
  TurretState state = kept_;
  state.yaw = static_cast<int32_t>(std::lround(yaw_));
  state.pitch = static_cast<int32_t>(std::lround(pitch_));
  state.zoom = zoom_;
  return state;
}

}  // namespace qel
