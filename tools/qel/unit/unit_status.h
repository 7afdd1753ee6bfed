// SPDX-License-Identifier: MIT
// What a stand-in unit says of itself, on its status line and to whoever
// asks its status port (qel unit --status): the model and what went each
// way. qel monitor --unit asks once a second, as it asks a router.
#ifndef QEL_UNIT_UNIT_STATUS_H
#define QEL_UNIT_UNIT_STATUS_H

#include <string>

#include "stand_in.h"

namespace qel {

// A datagram of exactly these bytes to the status port asks for the status;
// the answer is one datagram of text that begins with kUnitStatusReply, then
// "model: " and the model's line, "unit: " and the traffic's line with
// whether the host is there. Neither holds a sync byte, so neither is taken
// for a frame.
constexpr char kUnitStatusRequest[] = "QEL UNIT STATUS?";
constexpr char kUnitStatusReply[] = "QEL UNIT STATUS\n";

// "yaw -2.00 deg  pitch 1.00 deg  zoom 40%  video 1/0  track 10,-20  drift 3"
std::string modelText(const TurretState &state);
// "host 2 valid 1 invalid  sent 75 state 15 target 2 reply"
std::string trafficText(const StandIn &unit);
// "host there", or "waiting for the host" while nobody can hear the unit.
const char *hostText(bool heard);
// kUnitStatusReply and its lines.
std::string unitStatusReply(const StandIn &unit, bool heard);

}  // namespace qel

#endif
