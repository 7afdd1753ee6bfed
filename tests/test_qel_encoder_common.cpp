// SPDX-License-Identifier: MIT
// Command encoder: golden frames, range bounds, the code table and the
// network message wrapper.
#include <limits.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "golden_frames.h"
#include "reference_model.h"
#include "test_support.h"

namespace {

// Builds each encoder call as a deferred closure, so one parameterised test can run them all on
// the same kind of guarded buffer. A FrameCase pairs such a closure with the return value and the
// bytes it must leave. Cases come from the golden table, which encoderOf turns into closures by
// name, and from hand-written arguments just outside the accepted ranges, where 0 and an untouched
// buffer are expected. The plain tests compare the code table with the reference model and read
// angle fields back. The network wrapper follows the same pattern with NetCase.
constexpr int kVoid = -1;  // the encoder returns nothing

using Encode = std::function<int(uint8_t *)>;

// The cases below use aggregate initialisation, so the field order is part of their meaning.
// PrintTo makes gtest show the name instead of dumping the object's bytes.
struct FrameCase {
  const char *name;
  friend void PrintTo(const FrameCase &c, std::ostream *os) { *os << c.name; }
  Encode encode;
  int result;
  std::string frame;  // expected bytes; empty when the call must not write
};

// Runs an encoder on a buffer prefilled with 0xAA, one byte larger than a
// frame, so that both a missed byte and a write past the end show.
class EncoderTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(EncoderTest, WritesTheFrameOrNothing) {
  const FrameCase &c = GetParam();
  uint8_t buffer[NORVAK_QEL_FRAME_SIZE + 1];
  memset(buffer, 0xAA, sizeof buffer);
  EXPECT_EQ(c.encode(buffer), c.result);
  const std::string untouched = hex(Bytes(NORVAK_QEL_FRAME_SIZE, 0xAA));
  EXPECT_EQ(hex(buffer, NORVAK_QEL_FRAME_SIZE), c.frame.empty() ? untouched : c.frame);
  EXPECT_EQ(buffer[NORVAK_QEL_FRAME_SIZE], 0xAA) << "wrote past the frame";
}

// Gives an encoder without a return value the Encode signature; -1 keeps it apart from the 0 and 1
// of the encoders that check their arguments. The callable is captured by value because the
// closure outlives this call.
Encode voidCall(std::function<void(uint8_t *)> call) {
  return [call](uint8_t *frame) {
    call(frame);
    return kVoid;
  };
}

// Arguments are captured by value, since the closure runs in the test body long after this
// function has returned.
Encode turn(int16_t pitch, int16_t yaw) {
  return [=](uint8_t *f) { return norvak_qelTurn(f, pitch, yaw); };
}
Encode setAngle(int16_t pitch, int16_t yaw) {
  return [=](uint8_t *f) { return norvak_qelSetAngle(f, pitch, yaw); };
}
Encode trackPoint(int16_t x, int16_t y) {
  return [=](uint8_t *f) { return norvak_qelTrackPoint(f, x, y); };
}
Encode gyroDrift(int16_t drift) {
  return [=](uint8_t *f) { return norvak_qelGyroDriftCtrl(f, drift); };
}
Encode cmd(uint8_t code) {
  return voidCall([=](uint8_t *f) { norvak_qelCmd(f, code); });
}
Encode cmdConst(int index) {
  return voidCall([=](uint8_t *f) { norvak_qelCmdConst(f, index); });
}
Encode zoomUp(uint8_t speed) {
  return voidCall([=](uint8_t *f) { norvak_qelZoomUp(f, speed); });
}
Encode zoomDown(uint8_t speed) {
  return voidCall([=](uint8_t *f) { norvak_qelZoomDown(f, speed); });
}
Encode switchVideo(int primary, int secondary) {
  return voidCall([=](uint8_t *f) { norvak_qelSwitchVideo(f, primary, secondary); });
}

// The encoder the golden table names, with the table's arguments.
Encode encoderOf(const GoldenCommand &g) {
  const std::string name = g.encoder;
  const long a = g.args[0];
  const long b = g.args[1];
  // The table holds its arguments as long; these casts narrow them to the encoder's parameter
  // type. A table value outside that type would wrap, 300 becoming 44 as uint8_t.
  const auto i16 = [](long v) { return static_cast<int16_t>(v); };
  const auto u8 = [](long v) { return static_cast<uint8_t>(v); };
  if (name == "cmd") return cmd(u8(a));
  if (name == "cmd_const") return cmdConst(static_cast<int>(a));
  if (name == "zoom_up") return zoomUp(u8(a));
  if (name == "zoom_down") return zoomDown(u8(a));
  if (name == "zoom_stop") return voidCall(norvak_qelZoomStop);
  if (name == "turn_stop") return voidCall(norvak_qelTurnStop);
  if (name == "turn") return turn(i16(a), i16(b));
  if (name == "set_angle") return setAngle(i16(a), i16(b));
  if (name == "track_point") return trackPoint(i16(a), i16(b));
  if (name == "gyro_drift") return gyroDrift(i16(a));
  if (name == "switch_video") return switchVideo(static_cast<int>(a), static_cast<int>(b));
  ADD_FAILURE() << "the golden table names an unknown encoder " << name;
  // -2 matches none of the expected results (-1, 0, 1), so the case with the unknown name fails
  // when it runs as well.
  return [](uint8_t *) { return -2; };
}

// Every golden command frame, written by the encoder the table names; the
// encoders that check their arguments return 1 for it.
std::vector<FrameCase> goldenCommands() {
  std::vector<FrameCase> cases;
  for (const GoldenCommand &g : golden_commands) {
    const std::string name = g.encoder;
    // An encoder that returns a status must be named here as well as in encoderOf; otherwise its
    // case expects kVoid and fails on the returned 1.
    const bool checks =
        name == "turn" || name == "set_angle" || name == "track_point" || name == "gyro_drift";
    cases.push_back(
        FrameCase{g.name, encoderOf(g), checks ? 1 : kVoid, hex(g.bytes, NORVAK_QEL_FRAME_SIZE)});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Golden, EncoderTest, ::testing::ValuesIn(goldenCommands()), CaseName());

// Each case puts one argument out of range and leaves the other at 0, so a refusal can only come
// from the argument under test. INT16_MIN has no positive counterpart in 16 bits, so a bound check
// on a narrowed absolute value would let it through.
INSTANTIATE_TEST_SUITE_P(Turn, EncoderTest,
                         ::testing::Values(FrameCase{"PitchAbove", turn(1001, 0), 0, ""},
                                           FrameCase{"PitchBelow", turn(-1001, 0), 0, ""},
                                           FrameCase{"YawAbove", turn(0, 1001), 0, ""},
                                           FrameCase{"YawBelow", turn(0, -1001), 0, ""},
                                           FrameCase{"Int16Max", turn(INT16_MAX, 0), 0, ""},
                                           FrameCase{"Int16Min", turn(0, INT16_MIN), 0, ""}),
                         CaseName());

// The limits differ per axis: 9001 is refused for pitch and 18001 for yaw, so a check with the two
// swapped would wrongly accept a yaw-sized pitch.
INSTANTIATE_TEST_SUITE_P(SetAngle, EncoderTest,
                         ::testing::Values(FrameCase{"PitchAbove", setAngle(9001, 0), 0, ""},
                                           FrameCase{"PitchBelow", setAngle(-9001, 0), 0, ""},
                                           FrameCase{"YawAbove", setAngle(0, 18001), 0, ""},
                                           FrameCase{"YawBelow", setAngle(0, -18001), 0, ""},
                                           FrameCase{"Int16Max", setAngle(0, INT16_MAX), 0, ""},
                                           FrameCase{"Int16Min", setAngle(INT16_MIN, 0), 0, ""}),
                         CaseName());

// The refused values are not symmetric: 960 and -961 for x, 540 and -541 for y. A check on the
// absolute value alone cannot express this.
INSTANTIATE_TEST_SUITE_P(
    TrackPoint, EncoderTest,
    ::testing::Values(FrameCase{"XAbove", trackPoint(960, 0), 0, ""},
                      FrameCase{"XBelow", trackPoint(-961, 0), 0, ""},
                      FrameCase{"YAbove", trackPoint(0, 540), 0, ""},
                      FrameCase{"YBelow", trackPoint(0, -541), 0, ""},
                      FrameCase{"Int16Max", trackPoint(INT16_MAX, INT16_MAX), 0, ""},
                      FrameCase{"Int16Min", trackPoint(INT16_MIN, INT16_MIN), 0, ""}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(GyroDrift, EncoderTest,
                         ::testing::Values(FrameCase{"Above", gyroDrift(2001), 0, ""},
                                           FrameCase{"Below", gyroDrift(-2001), 0, ""},
                                           FrameCase{"Int16Max", gyroDrift(INT16_MAX), 0, ""},
                                           FrameCase{"Int16Min", gyroDrift(INT16_MIN), 0, ""}),
                         CaseName());

TEST(CommandTable, EveryIndexGivesItsCode) {
  for (int index = 0; index < NORVAK_QEL_COMMAND_COUNT; ++index) {
    const uint8_t code = model::kCommandCodes[index];
    uint8_t byIndex[NORVAK_QEL_FRAME_SIZE];
    uint8_t byCode[NORVAK_QEL_FRAME_SIZE];
    norvak_qelCmdConst(byIndex, index);
    norvak_qelCmd(byCode, code);
    // Byte 2 carries the command code. Comparing it with the model catches a wrong table entry,
    // while the whole-frame comparison catches any other difference between the two encoders.
    EXPECT_EQ(byIndex[2], code) << "index " << index;
    EXPECT_EQ(hex(byIndex, sizeof byIndex), hex(byCode, sizeof byCode)) << "index " << index;
  }
}

// Every accepted value lands in its field little-endian, on any host.
TEST(CommandFields, EveryAcceptedAngleRoundTrips) {
  // Starts on the lower pitch limit and ends at 8997. Yaw runs from 18000 to -17994, staying in
  // range, and never equals pitch because the step skips 0, so swapped fields would show.
  for (int pitch = -9000; pitch <= 9000; pitch += 7) {
    const int yaw = -2 * pitch;
    uint8_t frame[NORVAK_QEL_FRAME_SIZE];
    // ASSERT rather than EXPECT, because a refused call leaves the frame uninitialised and the
    // reads below would be meaningless.
    ASSERT_EQ(norvak_qelSetAngle(frame, static_cast<int16_t>(pitch), static_cast<int16_t>(yaw)), 1);
    EXPECT_EQ(static_cast<int16_t>(frame[3] | frame[4] << 8), yaw);
    // Yaw comes before pitch in the frame, the reverse of the argument order. The cast restores
    // the sign: pitch -9000 is stored as D8 DC, which reads as 56536 and converts back to -9000.
    EXPECT_EQ(static_cast<int16_t>(frame[5] | frame[6] << 8), pitch);
    EXPECT_EQ(frame[15], norvak_ADD8(frame, 15));
  }
}

struct NetCase {
  const char *name;
  friend void PrintTo(const NetCase &c, std::ostream *os) { *os << c.name; }
  Bytes payload;
  std::string message;
};

class NetMessageTest : public ::testing::TestWithParam<NetCase> {};

TEST_P(NetMessageTest, WrapsThePayload) {
  const NetCase &c = GetParam();
  // The wrapper adds 4 bytes, so 8 extra leave 4 guard bytes. For a 16-byte payload the message
  // fills 0 to 19 and the guard is 20 to 23.
  Bytes out(c.payload.size() + 8, 0xAA);
  qel_msgNetSendPre(out.data(), c.payload.data(), static_cast<uint8_t>(c.payload.size()));
  const size_t size = NORVAK_QEL_NET_MESSAGE_SIZE(c.payload.size());
  EXPECT_EQ(hex(out.data(), size), c.message);
  EXPECT_EQ(hex(out.data() + size, 4), "AA AA AA AA");
}

std::vector<NetCase> goldenNetMessages() {
  std::vector<NetCase> cases;
  for (const GoldenNetMessage &g : golden_net_messages) {
    cases.push_back(
        NetCase{g.name, Bytes(g.payload, g.payload + g.payloadSize), hex(g.bytes, g.size)});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Golden, NetMessageTest, ::testing::ValuesIn(goldenNetMessages()),
                         CaseName());

TEST(NetMessage, LongestPayload) {
  Bytes payload(255);
  for (size_t i = 0; i < payload.size(); ++i) {
    // The multiplier is odd, so the 255 values are all different modulo 256 and a shifted or
    // repeated byte cannot go unnoticed.
    payload[i] = static_cast<uint8_t>(i * 7 + 1);
  }
  Bytes out(259 + 4, 0xAA);
  qel_msgNetSendPre(out.data(), payload.data(), 255);
  EXPECT_EQ(hex(out.data(), 3), "EB 90 FF");
  EXPECT_EQ(hex(out.data() + 3, 255), hex(payload));
  // The last byte, at 3 + 255 = 258, covers the payload only, not the two leading bytes or the
  // length.
  EXPECT_EQ(out[258], norvak_ADD8(payload.data(), 255));
  EXPECT_EQ(hex(out.data() + 259, 4), "AA AA AA AA");
}

// With length 0 the message is still 4 bytes: the two leading bytes, a zero length and a zero
// checksum. The fifth byte is the guard.
TEST(NetMessage, EmptyPayloadMayBeNull) {
  uint8_t out[5];
  memset(out, 0xAA, sizeof out);
  qel_msgNetSendPre(out, nullptr, 0);
  EXPECT_EQ(hex(out, sizeof out), "EB 90 00 00 AA");
}

}  // namespace
