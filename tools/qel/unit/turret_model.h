// SPDX-License-Identifier: MIT
// The turret as the host's commands leave it: where it points and how it
// moves, its zoom, the tracked point, the gyro drift and the video channels.
// A turn or zoom goes on until a newer command changes it, as a real turret
// does; time only moves when the caller says how much has passed.
#ifndef QEL_UNIT_TURRET_MODEL_H
#define QEL_UNIT_TURRET_MODEL_H

#include <stdint.h>

#include "norvak_qel_stream.h"

namespace qel {

// The stand-in's own reading of the raw values, which the turret's protocol
// leaves to the unit: a turn rate R moves R / 10 degrees a second (1000:
// 100 degrees a second) and a zoom speed S moves the zoom S / 10 percent a
// second (100: end to end in 10 s).
constexpr double kTurnRateToHundredthsPerSecond = 10.0;
constexpr double kZoomSpeedToPercentPerSecond = 0.1;

// What the model shows, rounded as the events print it.
struct TurretState {
  int32_t yaw = 0;    // 0.01 degree
  int32_t pitch = 0;  // 0.01 degree
  double zoom = 0;    // percent, 0 to 100
  int32_t primary = 1;
  int32_t secondary = 0;
  int32_t trackX = 0;
  int32_t trackY = 0;
  int32_t drift = 0;
};

class TurretModel {
 public:
  // `slew` is the speed of a set angle, in degrees a second, above 0.
  explicit TurretModel(double slew) : slew_(slew * 100.0) {}

  // Takes a command that its encoder builds exactly (departures 0); the
  // caller drops any other, as a turret would.
  void apply(const norvak_qel_command &command);
  // Moves on by `seconds`.
  void advance(double seconds);
  TurretState state() const;

 private:
  double slew_;  // 0.01 degree a second
  double yaw_ = 0;
  double pitch_ = 0;
  double zoom_ = 0;
  double yawRate_ = 0;    // 0.01 degree a second
  double pitchRate_ = 0;  // 0.01 degree a second
  double zoomRate_ = 0;   // percent a second
  bool slewing_ = false;
  double yawTarget_ = 0;
  double pitchTarget_ = 0;
  TurretState kept_;  // what is kept as set: video, track, drift
};

}  // namespace qel

#endif
