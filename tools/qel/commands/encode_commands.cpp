// SPDX-License-Identifier: MIT
#include "encode_commands.h"

#include <stdint.h>
#include <stdio.h>

#include <functional>

#include "cli/arguments.h"
#include "cli/errors.h"
#include "norvak_qel_common.h"

namespace qel {
namespace {

using Args = const std::vector<std::string> &;

// Both ends of a Range are allowed values, hence the minus one for the last table index below.
// These ranges go to the parsers and also into the help text built by encodeCommands(), so a limit
// changed here changes both together.
const Range kByte{0, 255};
const Range kTableIndex{0, NORVAK_QEL_COMMAND_COUNT - 1};
const Range kTurnRate{NORVAK_QEL_TURN_RATE_MIN, NORVAK_QEL_TURN_RATE_MAX};
const Range kPitch{NORVAK_QEL_PITCH_MIN, NORVAK_QEL_PITCH_MAX};
const Range kYaw{NORVAK_QEL_YAW_MIN, NORVAK_QEL_YAW_MAX};
const Range kTrackX{NORVAK_QEL_TRACK_X_MIN, NORVAK_QEL_TRACK_X_MAX};
const Range kTrackY{NORVAK_QEL_TRACK_Y_MIN, NORVAK_QEL_TRACK_Y_MAX};
const Range kDrift{NORVAK_QEL_DRIFT_MIN, NORVAK_QEL_DRIFT_MAX};
// Table indexes 0 to 4 are the video channels 0 to 4.
constexpr int kLastChannel = 4;

// The narrowing keeps the value only while the given range lies within int16_t; a wider Range
// would let numbers through that the cast then changes.
int16_t int16Argument(const char *name, const std::string &text, Range range) {
  return static_cast<int16_t>(parseNumber(name, text, range));
}

uint8_t byteArgument(const char *name, const std::string &text) {
  return static_cast<uint8_t>(parseNumber(name, text, kByte));
}

// frameOf() has no way to report a refusal, so this range check is what keeps an index outside the
// command table from reaching the library.
int indexArgument(const char *name, const std::string &text) {
  return static_cast<int>(parseNumber(name, text, kTableIndex));
}

// The frame starts zero-filled at its full size, and the encoder writes into it in place. A
// std::function returning void also accepts a callable that returns a status and drops the result,
// so an encoder that can refuse belongs in checkedFrameOf() instead.
Bytes frameOf(const std::function<void(uint8_t *)> &encode) {
  Bytes frame(NORVAK_QEL_FRAME_SIZE);
  encode(frame.data());
  return frame;
}

// Runs a range-checked encoder whose arguments the tool has already checked.
Bytes checkedFrameOf(const std::function<int(uint8_t *)> &encode) {
  Bytes frame(NORVAK_QEL_FRAME_SIZE);
  // Success is exactly 1. With any other result the exception leaves before the return, so a
  // partly written frame never reaches the caller.
  if (encode(frame.data()) != 1) {
    throw UsageError{"the library refused the arguments"};
  }
  return frame;
}

// Like the other builders, this one indexes the texts without checking how many there are: the
// caller must pass as many as the command's entry in encodeCommands() names, in that order.
Bytes cmd(Args a) {
  const uint8_t code = byteArgument("CODE", a[0]);
  return frameOf([=](uint8_t *f) { norvak_qelCmd(f, code); });
}

Bytes cmdConst(Args a) {
  const int index = indexArgument("INDEX", a[0]);
  return frameOf([=](uint8_t *f) { norvak_qelCmdConst(f, index); });
}

// The whole byte range is accepted here, so a speed above the zoom limit is handed to the library
// as typed rather than refused.
Bytes zoomUp(Args a) {
  const uint8_t speed = byteArgument("SPEED", a[0]);
  return frameOf([=](uint8_t *f) { norvak_qelZoomUp(f, speed); });
}

Bytes zoomDown(Args a) {
  const uint8_t speed = byteArgument("SPEED", a[0]);
  return frameOf([=](uint8_t *f) { norvak_qelZoomDown(f, speed); });
}

// The unnamed parameter keeps the signature that EncodeCommand::build requires. With no values to
// capture, the library function is passed directly.
Bytes zoomStop(Args) { return frameOf(norvak_qelZoomStop); }

Bytes turnStop(Args) { return frameOf(norvak_qelTurnStop); }

Bytes turn(Args a) {
  const int16_t pitch = int16Argument("PITCH", a[0], kTurnRate);
  const int16_t yaw = int16Argument("YAW", a[1], kTurnRate);
  return checkedFrameOf([=](uint8_t *f) { return norvak_qelTurn(f, pitch, yaw); });
}

// The numbers are hundredths of a degree: 1250 asks for 12.50 degrees. Pitch and yaw have separate
// ranges, unlike the rates of turn(), which share one.
Bytes setAngle(Args a) {
  const int16_t pitch = int16Argument("PITCH", a[0], kPitch);
  const int16_t yaw = int16Argument("YAW", a[1], kYaw);
  return checkedFrameOf([=](uint8_t *f) { return norvak_qelSetAngle(f, pitch, yaw); });
}

Bytes trackPoint(Args a) {
  const int16_t x = int16Argument("X", a[0], kTrackX);
  const int16_t y = int16Argument("Y", a[1], kTrackY);
  return checkedFrameOf([=](uint8_t *f) { return norvak_qelTrackPoint(f, x, y); });
}

Bytes gyroDrift(Args a) {
  const int16_t drift = int16Argument("DRIFT", a[0], kDrift);
  return checkedFrameOf([=](uint8_t *f) { return norvak_qelGyroDriftCtrl(f, drift); });
}

// The library maps an index that names no channel to a fallback channel, by
// its contract; the frame goes out as built, and the person who typed the
// index hears which channel it asks for.
void noteNotAChannel(const char *name, int index, uint8_t channel) {
  // Testing the upper end is enough, as indexArgument() takes nothing below 0: index 4 passes
  // silently, 5 prints the note. Standard error keeps the note out of the command's standard
  // output.
  if (index > kLastChannel) {
    fprintf(stderr, "qel: note: %s %d is not a channel (0..%d); the frame asks for channel %u\n",
            name, index, kLastChannel, static_cast<unsigned>(channel));
  }
}

Bytes switchVideo(Args a) {
  const int primary = indexArgument("PRIMARY", a[0]);
  const int secondary = indexArgument("SECONDARY", a[1]);
  Bytes frame = frameOf([=](uint8_t *f) { norvak_qelSwitchVideo(f, primary, secondary); });
  // The channels are read back from the finished frame, so the note tells what the library really
  // wrote and does not repeat its mapping here. Offsets 2 and 7 must follow the frame layout if
  // that changes.
  noteNotAChannel("PRIMARY", primary, frame[2]);
  noteNotAChannel("SECONDARY", secondary, frame[7]);
  return frame;
}

Bytes net(Args a) {
  const Bytes payload = parseHexPayload(a[0]);
  Bytes message(NORVAK_QEL_NET_MESSAGE_SIZE(payload.size()));
  // The length is passed as one byte, so this relies on a payload of at most 255 bytes, as the
  // help states; 256 would narrow to 0 although the buffer was sized for 256.
  qel_msgNetSendPre(message.data(), payload.data(), static_cast<uint8_t>(payload.size()));
  return message;
}

}  // namespace

// In each entry the argument names must stand in the order in which its builder indexes them,
// since they serve as the usage text and document what a[0] and a[1] mean.
std::vector<EncodeCommand> encodeCommands() {
  const std::string zoomLimit = std::to_string(NORVAK_QEL_ZOOM_SPEED_MAX);
  const std::string zoomRange =
      " (" + rangeText(kByte) + ", above " + zoomLimit + " sent as " + zoomLimit + ")";
  return {
      {"cmd", "any command by raw code (" + rangeText(kByte) + ")", {"CODE"}, cmd},
      {"const",
       "any command by command table index (" + rangeText(kTableIndex) + ")",
       {"INDEX"},
       cmdConst},
      {"zoom-up", "zoom in at SPEED" + zoomRange, {"SPEED"}, zoomUp},
      {"zoom-down", "zoom out at SPEED" + zoomRange, {"SPEED"}, zoomDown},
      {"zoom-stop", "stop zooming", {}, zoomStop},
      {"turn-stop", "stop turning", {}, turnStop},
      {"turn",
       "turn at PITCH and YAW rates (each " + rangeText(kTurnRate) + ")",
       {"PITCH", "YAW"},
       turn},
      {"set-angle",
       "point to PITCH (" + rangeText(kPitch) + ") and YAW (" + rangeText(kYaw) +
           "), in 0.01 degree",
       {"PITCH", "YAW"},
       setAngle},
      {"track-point",
       "track the pixel X (" + rangeText(kTrackX) + "), Y (" + rangeText(kTrackY) +
           ") from the picture centre",
       {"X", "Y"},
       trackPoint},
      {"gyro-drift",
       "trim the gyro drift by DRIFT (" + rangeText(kDrift) + ")",
       {"DRIFT"},
       gyroDrift},
      {"switch-video",
       "choose the video channels by table index (each " + rangeText(kTableIndex) +
           "): 0..4 are channels 0..4; any other index sends the primary as channel 1 (0 where "
           "the table holds 0x00) and the secondary as 0, none, as does a secondary equal to the "
           "primary",
       {"PRIMARY", "SECONDARY"},
       switchVideo},
      {"net",
       "wrap a payload of up to 255 bytes, given as hex digits (010203), in a network message",
       {"HEX"},
       net},
  };
}

std::string commandUsage(const EncodeCommand &command) {
  std::string usage = command.name;
  for (const char *argument : command.arguments) {
    // The std::string is needed because two character pointers cannot be added. A command without
    // arguments skips the loop and yields its bare name, such as "zoom-stop".
    usage += std::string(" ") + argument;
  }
  return usage;
}

}  // namespace qel
