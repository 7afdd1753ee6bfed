// SPDX-License-Identifier: MIT
// Command encoder: golden frames, range bounds, the code table and the
// network message wrapper.
#include <limits.h>
#include <string.h>

#include <functional>

#include "reference_model.h"
#include "test_support.h"

namespace {

constexpr int kVoid = -1;  // the encoder returns nothing

using Encode = std::function<int(uint8_t *)>;

struct FrameCase {
  const char *name;
  friend void PrintTo(const FrameCase &c, std::ostream *os) { *os << c.name; }
  Encode encode;
  int result;
  const char *frame;  // expected bytes; nullptr when the call must not write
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
  EXPECT_EQ(hex(buffer, NORVAK_QEL_FRAME_SIZE), c.frame != nullptr ? c.frame : untouched);
  EXPECT_EQ(buffer[NORVAK_QEL_FRAME_SIZE], 0xAA) << "wrote past the frame";
}

Encode voidCall(std::function<void(uint8_t *)> call) {
  return [call](uint8_t *frame) {
    call(frame);
    return kVoid;
  };
}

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

INSTANTIATE_TEST_SUITE_P(
    Generic, EncoderTest,
    ::testing::Values(
        FrameCase{"RawCode", cmd(0x33), kVoid, "EB 90 33 00 00 00 00 00 00 00 00 00 00 00 00 AE"},
        FrameCase{"RawCodeFF", cmd(0xFF), kVoid, "EB 90 FF 00 00 00 00 00 00 00 00 00 00 00 00 7A"},
        FrameCase{"Index7", cmdConst(7), kVoid, "EB 90 50 00 00 00 00 00 00 00 00 00 00 00 00 CB"},
        FrameCase{"Index0", cmdConst(0), kVoid, "EB 90 00 00 00 00 00 00 00 00 00 00 00 00 00 7B"},
        // An index outside the table reads as the empty code 0x00.
        FrameCase{"IndexMinusOne", cmdConst(-1), kVoid,
                  "EB 90 00 00 00 00 00 00 00 00 00 00 00 00 00 7B"},
        FrameCase{"Index57", cmdConst(57), kVoid,
                  "EB 90 00 00 00 00 00 00 00 00 00 00 00 00 00 7B"},
        FrameCase{"IndexIntMax", cmdConst(INT_MAX), kVoid,
                  "EB 90 00 00 00 00 00 00 00 00 00 00 00 00 00 7B"},
        FrameCase{"IndexIntMin", cmdConst(INT_MIN), kVoid,
                  "EB 90 00 00 00 00 00 00 00 00 00 00 00 00 00 7B"}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(
    Zoom, EncoderTest,
    ::testing::Values(
        FrameCase{"Up50", zoomUp(50), kVoid, "EB 90 25 00 00 00 00 00 32 00 00 00 00 00 00 D2"},
        FrameCase{"Up100", zoomUp(100), kVoid, "EB 90 25 00 00 00 00 00 64 00 00 00 00 00 00 04"},
        FrameCase{"Up150IsCapped", zoomUp(150), kVoid,
                  "EB 90 25 00 00 00 00 00 64 00 00 00 00 00 00 04"},
        FrameCase{"Up0", zoomUp(0), kVoid, "EB 90 25 00 00 00 00 00 00 00 00 00 00 00 00 A0"},
        FrameCase{"Down10", zoomDown(10), kVoid, "EB 90 25 00 00 00 00 00 F6 00 00 00 00 00 00 96"},
        FrameCase{"Down100", zoomDown(100), kVoid,
                  "EB 90 25 00 00 00 00 00 9C 00 00 00 00 00 00 3C"},
        FrameCase{"Down150IsCapped", zoomDown(150), kVoid,
                  "EB 90 25 00 00 00 00 00 9C 00 00 00 00 00 00 3C"},
        FrameCase{"Down255IsCapped", zoomDown(255), kVoid,
                  "EB 90 25 00 00 00 00 00 9C 00 00 00 00 00 00 3C"},
        FrameCase{"Down0", zoomDown(0), kVoid, "EB 90 25 00 00 00 00 00 00 00 00 00 00 00 00 A0"},
        FrameCase{"Stop", voidCall(norvak_qelZoomStop), kVoid,
                  "EB 90 25 00 00 00 00 00 00 00 00 00 00 00 00 A0"}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(
    Turn, EncoderTest,
    ::testing::Values(FrameCase{"Stop", voidCall(norvak_qelTurnStop), kVoid,
                                "EB 90 24 00 00 00 00 00 00 00 00 00 00 00 00 9F"},
                      FrameCase{"Example", turn(100, -200), 1,
                                "EB 90 24 38 FF 64 00 00 00 00 00 00 00 00 00 3A"},
                      FrameCase{"BothZeroIsStop", turn(0, 0), 1,
                                "EB 90 24 00 00 00 00 00 00 00 00 00 00 00 00 9F"},
                      FrameCase{"UpperBounds", turn(1000, 1000), 1,
                                "EB 90 24 E8 03 E8 03 00 00 00 00 00 00 00 00 75"},
                      FrameCase{"LowerBounds", turn(-1000, -1000), 1,
                                "EB 90 24 18 FC 18 FC 00 00 00 00 00 00 00 00 C7"},
                      FrameCase{"PitchAbove", turn(1001, 0), 0, nullptr},
                      FrameCase{"PitchBelow", turn(-1001, 0), 0, nullptr},
                      FrameCase{"YawAbove", turn(0, 1001), 0, nullptr},
                      FrameCase{"YawBelow", turn(0, -1001), 0, nullptr},
                      FrameCase{"Int16Max", turn(INT16_MAX, 0), 0, nullptr},
                      FrameCase{"Int16Min", turn(0, INT16_MIN), 0, nullptr}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(
    SetAngle, EncoderTest,
    ::testing::Values(FrameCase{"Example", setAngle(9000, -18000), 1,
                                "EB 90 26 B0 B9 28 23 00 00 00 00 00 00 00 00 55"},
                      FrameCase{"LowerBounds", setAngle(-9000, -18000), 1,
                                "EB 90 26 B0 B9 D8 DC 00 00 00 00 00 00 00 00 BE"},
                      FrameCase{"UpperBounds", setAngle(9000, 18000), 1,
                                "EB 90 26 50 46 28 23 00 00 00 00 00 00 00 00 82"},
                      FrameCase{"PitchAbove", setAngle(9001, 0), 0, nullptr},
                      FrameCase{"PitchBelow", setAngle(-9001, 0), 0, nullptr},
                      FrameCase{"YawAbove", setAngle(0, 18001), 0, nullptr},
                      FrameCase{"YawBelow", setAngle(0, -18001), 0, nullptr},
                      FrameCase{"Int16Max", setAngle(0, INT16_MAX), 0, nullptr},
                      FrameCase{"Int16Min", setAngle(INT16_MIN, 0), 0, nullptr}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(
    TrackPoint, EncoderTest,
    ::testing::Values(FrameCase{"UpperBounds", trackPoint(959, 539), 1,
                                "EB 90 0D BF 03 1B 02 00 00 00 00 00 00 00 00 67"},
                      FrameCase{"LowerBounds", trackPoint(-960, -540), 1,
                                "EB 90 0D 40 FC E4 FD 00 00 00 00 00 00 00 00 A5"},
                      FrameCase{"XAbove", trackPoint(960, 0), 0, nullptr},
                      FrameCase{"XBelow", trackPoint(-961, 0), 0, nullptr},
                      FrameCase{"YAbove", trackPoint(0, 540), 0, nullptr},
                      FrameCase{"YBelow", trackPoint(0, -541), 0, nullptr},
                      FrameCase{"Int16Max", trackPoint(INT16_MAX, INT16_MAX), 0, nullptr},
                      FrameCase{"Int16Min", trackPoint(INT16_MIN, INT16_MIN), 0, nullptr}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(
    GyroDrift, EncoderTest,
    ::testing::Values(FrameCase{"LowerBound", gyroDrift(-2000), 1,
                                "EB 90 2C 30 F8 00 00 00 00 00 00 00 00 00 00 CF"},
                      FrameCase{"UpperBound", gyroDrift(2000), 1,
                                "EB 90 2C D0 07 00 00 00 00 00 00 00 00 00 00 7E"},
                      FrameCase{"Above", gyroDrift(2001), 0, nullptr},
                      FrameCase{"Below", gyroDrift(-2001), 0, nullptr},
                      FrameCase{"Int16Max", gyroDrift(INT16_MAX), 0, nullptr},
                      FrameCase{"Int16Min", gyroDrift(INT16_MIN), 0, nullptr}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(
    SwitchVideo, EncoderTest,
    ::testing::Values(FrameCase{"TwoAndThree", switchVideo(2, 3), kVoid,
                                "EB 90 02 00 00 00 00 03 00 00 00 00 00 00 00 80"},
                      FrameCase{"PrimaryFallsBackToOne", switchVideo(5, 3), kVoid,
                                "EB 90 01 00 00 00 00 03 00 00 00 00 00 00 00 7F"},
                      FrameCase{"SecondaryEqualToPrimaryIsNone", switchVideo(2, 2), kVoid,
                                "EB 90 02 00 00 00 00 00 00 00 00 00 00 00 00 7D"},
                      FrameCase{"FallbackThenEqual", switchVideo(7, 1), kVoid,
                                "EB 90 01 00 00 00 00 00 00 00 00 00 00 00 00 7C"},
                      FrameCase{"SecondaryAboveFourIsNone", switchVideo(4, 44), kVoid,
                                "EB 90 04 00 00 00 00 00 00 00 00 00 00 00 00 7F"},
                      // Indexes outside the table read as channel 0.
                      FrameCase{"PrimaryOutsideTable", switchVideo(INT_MIN, 3), kVoid,
                                "EB 90 00 00 00 00 00 03 00 00 00 00 00 00 00 7E"},
                      FrameCase{"SecondaryOutsideTable", switchVideo(3, 57), kVoid,
                                "EB 90 03 00 00 00 00 00 00 00 00 00 00 00 00 7E"},
                      FrameCase{"BothOutsideTable", switchVideo(-1, INT_MAX), kVoid,
                                "EB 90 00 00 00 00 00 00 00 00 00 00 00 00 00 7B"}),
    CaseName());

TEST(CommandTable, EveryIndexGivesItsCode) {
  for (int index = 0; index < NORVAK_QEL_COMMAND_COUNT; ++index) {
    const uint8_t code = model::kCommandCodes[index];
    uint8_t byIndex[NORVAK_QEL_FRAME_SIZE];
    uint8_t byCode[NORVAK_QEL_FRAME_SIZE];
    norvak_qelCmdConst(byIndex, index);
    norvak_qelCmd(byCode, code);
    EXPECT_EQ(byIndex[2], code) << "index " << index;
    EXPECT_EQ(hex(byIndex, sizeof byIndex), hex(byCode, sizeof byCode)) << "index " << index;
  }
}

// Every accepted value lands in its field little-endian, on any host.
TEST(CommandFields, EveryAcceptedAngleRoundTrips) {
  for (int pitch = -9000; pitch <= 9000; pitch += 7) {
    const int yaw = -2 * pitch;
    uint8_t frame[NORVAK_QEL_FRAME_SIZE];
    ASSERT_EQ(norvak_qelSetAngle(frame, static_cast<int16_t>(pitch), static_cast<int16_t>(yaw)), 1);
    EXPECT_EQ(static_cast<int16_t>(frame[3] | frame[4] << 8), yaw);
    EXPECT_EQ(static_cast<int16_t>(frame[5] | frame[6] << 8), pitch);
    EXPECT_EQ(frame[15], norvak_ADD8(frame, 15));
  }
}

struct NetCase {
  const char *name;
  friend void PrintTo(const NetCase &c, std::ostream *os) { *os << c.name; }
  Bytes payload;
  const char *message;
};

class NetMessageTest : public ::testing::TestWithParam<NetCase> {};

TEST_P(NetMessageTest, WrapsThePayload) {
  const NetCase &c = GetParam();
  Bytes out(c.payload.size() + 8, 0xAA);
  qel_msgNetSendPre(out.data(), c.payload.data(), static_cast<uint8_t>(c.payload.size()));
  const size_t size = NORVAK_QEL_NET_MESSAGE_SIZE(c.payload.size());
  EXPECT_EQ(hex(out.data(), size), c.message);
  EXPECT_EQ(hex(out.data() + size, 4), "AA AA AA AA");
}

INSTANTIATE_TEST_SUITE_P(Payloads, NetMessageTest,
                         ::testing::Values(NetCase{"ThreeBytes", {1, 2, 3}, "EB 90 03 01 02 03 06"},
                                           NetCase{"Empty", {}, "EB 90 00 00"},
                                           NetCase{"SumWraps", {0xFF, 0x02}, "EB 90 02 FF 02 01"}),
                         CaseName());

TEST(NetMessage, LongestPayload) {
  Bytes payload(255);
  for (size_t i = 0; i < payload.size(); ++i) {
    payload[i] = static_cast<uint8_t>(i * 7 + 1);
  }
  Bytes out(259 + 4, 0xAA);
  qel_msgNetSendPre(out.data(), payload.data(), 255);
  EXPECT_EQ(hex(out.data(), 3), "EB 90 FF");
  EXPECT_EQ(hex(out.data() + 3, 255), hex(payload));
  EXPECT_EQ(out[258], norvak_ADD8(payload.data(), 255));
  EXPECT_EQ(hex(out.data() + 259, 4), "AA AA AA AA");
}

TEST(NetMessage, EmptyPayloadMayBeNull) {
  uint8_t out[5];
  memset(out, 0xAA, sizeof out);
  qel_msgNetSendPre(out, nullptr, 0);
  EXPECT_EQ(hex(out, sizeof out), "EB 90 00 00 AA");
}

}  // namespace
