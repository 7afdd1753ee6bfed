// SPDX-License-Identifier: MIT
#include "unit_status.h"

#include <stdio.h>

namespace qel {

std::string modelText(const TurretState &s) {
  char text[160];
  snprintf(text, sizeof text,
           "yaw %.2f deg  pitch %.2f deg  zoom %.0f%%  video %d/%d  track %d,%d  drift %d",
           s.yaw / 100.0, s.pitch / 100.0, s.zoom, s.primary, s.secondary, s.trackX, s.trackY,
           s.drift);
  return text;
}

std::string trafficText(const StandIn &unit) {
  char text[160];
  snprintf(text, sizeof text,
           "host %llu valid %llu invalid  sent %llu state %llu target %llu reply",
           unit.received().valid, unit.received().invalid, unit.sent(Sent::kState),
           unit.sent(Sent::kTarget), unit.sent(Sent::kReply));
  return text;
}

const char *hostText(bool heard) { return heard ? "host there" : "waiting for the host"; }

std::string unitStatusReply(const StandIn &unit, bool heard) {
  return std::string(kUnitStatusReply) + "model: " + modelText(unit.state()) +
         "\nunit: " + trafficText(unit) + "  " + hostText(heard) + "\n";
}

}  // namespace qel
