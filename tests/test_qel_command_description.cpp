// SPDX-License-Identifier: MIT
// Command frames read back: every frame an encoder builds is described as a
// call that builds the same bytes, the most specific one where several do,
// and every frame that no encoder builds names each way it departs.
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "norvak_qel_stream.h"
#include "test_support.h"

namespace {

using Build = std::function<void(uint8_t *)>;

// Builds the call a description names, with the library's own encoders.
Bytes rebuild(const norvak_qel_command &c) {
  // Starts at 0xAA where built() starts at zero, so a byte that an encoder leaves unwritten
  // differs between the two frames and fails the comparison, instead of matching because both
  // buffers held the same filler.
  Bytes frame(NORVAK_QEL_FRAME_SIZE, 0xAA);
  uint8_t *f = frame.data();
  // The narrowed pair serves turn, set-angle, track-point and gyro-drift, the last with a0 alone;
  // the other cases convert or pass the described arguments themselves. The order is that of the
  // encoder's parameters, not of the fields in the frame: turn and set-angle carry their first
  // argument in the second field.
  const auto a0 = static_cast<int16_t>(c.args[0]);
  const auto a1 = static_cast<int16_t>(c.args[1]);
  // Stays 1 for the encoders whose calls yield no result here. The four ranged ones overwrite it,
  // so a description whose arguments the encoder refuses is reported as such and not just as
  // differing bytes.
  int built = 1;
  switch (c.encoder) {
    case NORVAK_QEL_ENCODER_CMD:
      norvak_qelCmd(f, static_cast<uint8_t>(c.args[0]));
      break;
    case NORVAK_QEL_ENCODER_ZOOM_UP:
      norvak_qelZoomUp(f, static_cast<uint8_t>(c.args[0]));
      break;
    case NORVAK_QEL_ENCODER_ZOOM_DOWN:
      norvak_qelZoomDown(f, static_cast<uint8_t>(c.args[0]));
      break;
    case NORVAK_QEL_ENCODER_ZOOM_STOP:
      norvak_qelZoomStop(f);
      break;
    case NORVAK_QEL_ENCODER_TURN_STOP:
      norvak_qelTurnStop(f);
      break;
    case NORVAK_QEL_ENCODER_TURN:
      built = norvak_qelTurn(f, a0, a1);
      break;
    case NORVAK_QEL_ENCODER_SET_ANGLE:
      built = norvak_qelSetAngle(f, a0, a1);
      break;
    case NORVAK_QEL_ENCODER_TRACK_POINT:
      built = norvak_qelTrackPoint(f, a0, a1);
      break;
    case NORVAK_QEL_ENCODER_GYRO_DRIFT:
      built = norvak_qelGyroDriftCtrl(f, a0);
      break;
    case NORVAK_QEL_ENCODER_SWITCH_VIDEO:
      // Channels 0 to 4 are also their own table indexes.
      norvak_qelSwitchVideo(f, c.args[0], c.args[1]);
      break;
    // ADD_FAILURE does not leave the function: the frame is still returned, 0xAA throughout, so
    // the caller's comparison of bytes fails too.
    default:
      ADD_FAILURE() << "no encoder " << int{c.encoder};
  }
  // EXPECT and not ASSERT, since googletest's fatal assertions return without a value and do not
  // compile in a function that returns Bytes.
  EXPECT_EQ(built, 1) << "the encoder refused the described arguments";
  return frame;
}

// Gives each call a fresh zeroed frame, so nothing carries over from one build to the next. The
// callback may write NORVAK_QEL_FRAME_SIZE bytes and no more, as that is all the buffer holds.
Bytes built(const Build &build) {
  Bytes frame(NORVAK_QEL_FRAME_SIZE);
  build(frame.data());
  return frame;
}

// Every frame built by `build` for each argument of `args`: described as
// exact, and as a call that builds the same bytes.
void expectEachReadBack(const char *what, const std::vector<int> &args,
                        const std::function<void(uint8_t *, int)> &build) {
  // A fatal assertion returns from this helper alone: the first argument that fails ends its own
  // batch, while the calling test goes on to its next one.
  for (int arg : args) {
    const Bytes frame = built([&](uint8_t *f) { build(f, arg); });
    norvak_qel_command c;
    ASSERT_EQ(norvak_qelCommandDescribe(frame.data(), &c), 1)
        << what << " " << arg << ": " << hex(frame) << " departs " << c.departures;
    ASSERT_EQ(c.departures, 0u);
    ASSERT_EQ(c.stray, 0);
    // Compares bytes and not arguments, because the description may name another call than the one
    // made. Zoom-up with 150 reads back as zoom-up with 100, and turn with 0, 0 as turn-stop; both
    // are right as long as they build the same frame.
    ASSERT_EQ(hex(rebuild(c)), hex(frame)) << what << " " << arg;
  }
}

// Both ends are included, so the MIN and MAX macros can be passed as they are; a lowest above
// highest gives an empty list, and the batch then checks nothing. Counting in int lets a span end
// at 255 without the wrap a uint8_t counter would have.
std::vector<int> span(int lowest, int highest) {
  std::vector<int> all;
  for (int v = lowest; v <= highest; ++v) {
    all.push_back(v);
  }
  return all;
}

// The other argument of a two-argument encoder, while one runs its range.
const int kFixed[] = {0, 1, -1};

// Splits all 256 raw codes by whether some table entry builds them, then holds the two groups to
// different results: tabled codes must read back as exact, the rest must depart by their code
// alone. The table itself is then read back by index.
TEST(CommandDescription, ReadsBackEveryFrameOfTheGenericEncoders) {
  // The codes the table gives, as the table's own encoder builds them.
  std::vector<int> tabled;
  // Each code lands in exactly one of the two lists. The size checked below therefore says that
  // the table gives 50 distinct codes, leaving 206; entries that share a code, as indexes 0 and 31
  // do, count once.
  std::vector<int> untabled;
  for (int code = 0; code <= 255; ++code) {
    bool inTable = false;
    // The table is learned through its encoder: byte 2 of a frame is the code, after the two sync
    // bytes. Index 24 builds 0x33 there, so code 0x33 counts as tabled.
    for (int index = 0; index < NORVAK_QEL_COMMAND_COUNT; ++index) {
      inTable = inTable || built([=](uint8_t *f) { norvak_qelCmdConst(f, index); })[2] == code;
    }
    (inTable ? tabled : untabled).push_back(code);
  }
  expectEachReadBack("cmd", tabled,
                     [](uint8_t *f, int code) { norvak_qelCmd(f, static_cast<uint8_t>(code)); });
  // A raw code that no table entry gives is built, but named as such.
  EXPECT_EQ(untabled.size(), 256u - 50u);
  // These frames are well formed but for the code, so the result is 0 with a single departure bit
  // and no table index. The description still has to name a call that rebuilds the frame: a
  // departure does not make it unusable.
  for (int code : untabled) {
    const Bytes frame = built([=](uint8_t *f) { norvak_qelCmd(f, static_cast<uint8_t>(code)); });
    norvak_qel_command c;
    EXPECT_EQ(norvak_qelCommandDescribe(frame.data(), &c), 0);
    EXPECT_EQ(c.departures, NORVAK_QEL_DEPARTS_CODE) << code;
    EXPECT_EQ(c.index, -1);
    EXPECT_EQ(hex(rebuild(c)), hex(frame));
  }
  // Goes through the index encoder, so entries sharing a code are each built, though the
  // description names the lowest index for both. Comparing bytes in the helper lets index 31 pass
  // while being described by index 0.
  expectEachReadBack("const", span(0, NORVAK_QEL_COMMAND_COUNT - 1),
                     [](uint8_t *f, int index) { norvak_qelCmdConst(f, index); });
}

// Feeds the encoders their whole input range, including values they alter before writing. What
// they write must always read back as exact, so a limit in the description that is tighter than
// the encoder's own shows up here.
TEST(CommandDescription, ReadsBackEveryZoomAndVideoFrame) {
  // All 256 speeds, not just those up to the cap: 0 reads back as zoom-stop, 1 to 100 as
  // themselves, and above 100 as the cap.
  expectEachReadBack("zoom-up", span(0, 255), [](uint8_t *f, int speed) {
    norvak_qelZoomUp(f, static_cast<uint8_t>(speed));
  });
  expectEachReadBack("zoom-down", span(0, 255), [](uint8_t *f, int speed) {
    norvak_qelZoomDown(f, static_cast<uint8_t>(speed));
  });
  // The encoder takes no argument; the single 0 only makes the helper's loop run once.
  expectEachReadBack("zoom-stop", {0}, [](uint8_t *f, int) { norvak_qelZoomStop(f); });
  expectEachReadBack("turn-stop", {0}, [](uint8_t *f, int) { norvak_qelTurnStop(f); });
  // Every ordered pair of indexes, equal ones and those above channel 4 included. The encoder
  // settles such pairs before writing, so (7, 1) becomes channels 1 and 0 and reads back as exact,
  // whereas the same oddities written by hand into a frame are departures in the cases further
  // down.
  for (int primary = 0; primary < NORVAK_QEL_COMMAND_COUNT; ++primary) {
    expectEachReadBack(
        "switch-video", span(0, NORVAK_QEL_COMMAND_COUNT - 1),
        [=](uint8_t *f, int secondary) { norvak_qelSwitchVideo(f, primary, secondary); });
  }
}

// Running every pair of two ranges would take far too many frames. Each argument instead runs its
// full range while the other holds one of three small values, and the four corners then cover both
// arguments at their limits.
TEST(CommandDescription, ReadsBackEveryFrameOfTheRangedEncoders) {
  using Two = int (*)(uint8_t *, int16_t, int16_t);
  // First and second follow the parameter order of `encode`, and the bounds are the last values
  // accepted, as span() includes both ends. The bounds must fit int16_t, or the casts below would
  // change them.
  struct Ranged {
    const char *name;
    Two encode;
    int firstLow, firstHigh, secondLow, secondHigh;
  };
  const Ranged ranged[] = {
      {"turn", norvak_qelTurn, NORVAK_QEL_TURN_RATE_MIN, NORVAK_QEL_TURN_RATE_MAX,
       NORVAK_QEL_TURN_RATE_MIN, NORVAK_QEL_TURN_RATE_MAX},
      {"set-angle", norvak_qelSetAngle, NORVAK_QEL_PITCH_MIN, NORVAK_QEL_PITCH_MAX,
       NORVAK_QEL_YAW_MIN, NORVAK_QEL_YAW_MAX},
      {"track-point", norvak_qelTrackPoint, NORVAK_QEL_TRACK_X_MIN, NORVAK_QEL_TRACK_X_MAX,
       NORVAK_QEL_TRACK_Y_MIN, NORVAK_QEL_TRACK_Y_MAX},
  };
  for (const Ranged &r : ranged) {
    // Zero leaves the other field empty, which for turn also meets the turn-stop frame when both
    // are 0; 1 and -1 set a low byte alone and both bytes of a field, so a mix-up of fields or
    // signs changes the result.
    for (int other : kFixed) {
      expectEachReadBack(r.name, span(r.firstLow, r.firstHigh), [&](uint8_t *f, int first) {
        r.encode(f, static_cast<int16_t>(first), static_cast<int16_t>(other));
      });
      expectEachReadBack(r.name, span(r.secondLow, r.secondHigh), [&](uint8_t *f, int second) {
        r.encode(f, static_cast<int16_t>(other), static_cast<int16_t>(second));
      });
    }
    // The sweeps above never hold both arguments at a limit together. Each corner is a batch of
    // one, so a failure in one does not keep the others from running.
    const int corners[][2] = {{r.firstLow, r.secondLow},
                              {r.firstLow, r.secondHigh},
                              {r.firstHigh, r.secondLow},
                              {r.firstHigh, r.secondHigh}};
    for (const auto &corner : corners) {
      expectEachReadBack(r.name, {corner[0]}, [&](uint8_t *f, int first) {
        r.encode(f, static_cast<int16_t>(first), static_cast<int16_t>(corner[1]));
      });
    }
  }
  expectEachReadBack(
      "gyro-drift", span(NORVAK_QEL_DRIFT_MIN, NORVAK_QEL_DRIFT_MAX),
      [](uint8_t *f, int drift) { norvak_qelGyroDriftCtrl(f, static_cast<int16_t>(drift)); });
}

// Where several calls build the same bytes, the one a reader means.
struct MeantCase {
  const char *name;
  // googletest finds this by argument-dependent lookup and prints the case's name; without it, a
  // failure would show the struct as raw bytes.
  friend void PrintTo(const MeantCase &c, std::ostream *os) { *os << c.name; }
  Build build;
  uint8_t encoder;
  std::vector<int32_t> args;
  // The table index reported with the call, the lowest where entries share a code. It belongs to
  // the code and not to the encoder: turn and turn-stop both give 22, and the three zoom calls 23.
  int32_t index;
};

class MeantCall : public ::testing::TestWithParam<MeantCase> {};

// The frame alone decides the description, so the call in `build` and the one expected may differ.
// All these frames come from encoders and must be exact.
TEST_P(MeantCall, IsTheMostSpecific) {
  const MeantCase &c = GetParam();
  const Bytes frame = built(c.build);
  norvak_qel_command d;
  EXPECT_EQ(norvak_qelCommandDescribe(frame.data(), &d), 1);
  EXPECT_EQ(d.encoder, c.encoder);
  // Fatal, so that the loop below reads no more arguments than the description says it filled.
  ASSERT_EQ(d.arg_count, c.args.size());
  for (size_t i = 0; i < c.args.size(); ++i) {
    EXPECT_EQ(d.args[i], c.args[i]) << "argument " << i;
  }
  EXPECT_EQ(d.index, c.index);
}

// The most specific call depends on the parameters as well as the code. Code 0x24 with all
// parameters zero is turn-stop, whether built raw or by turn with 0, 0, and becomes turn once a
// field is set. Code 2 is a video switch to {2, 0} rather than a raw code, while 0x33 has no
// encoder of its own and stays one. The asymmetric pairs, such as 9000 and -18000, would fail if
// the two arguments were swapped.
INSTANTIATE_TEST_SUITE_P(
    Command, MeantCall,
    ::testing::Values(MeantCase{"TurnZeroZeroIsTurnStop",
                                [](uint8_t *f) { norvak_qelTurn(f, 0, 0); },
                                NORVAK_QEL_ENCODER_TURN_STOP,
                                {},
                                22},
                      MeantCase{"RawTurnCodeIsTurnStop",
                                [](uint8_t *f) { norvak_qelCmd(f, 0x24); },
                                NORVAK_QEL_ENCODER_TURN_STOP,
                                {},
                                22},
                      MeantCase{"RawZoomCodeIsZoomStop",
                                [](uint8_t *f) { norvak_qelCmd(f, 0x25); },
                                NORVAK_QEL_ENCODER_ZOOM_STOP,
                                {},
                                23},
                      MeantCase{"ZoomUpZeroIsZoomStop",
                                [](uint8_t *f) { norvak_qelZoomUp(f, 0); },
                                NORVAK_QEL_ENCODER_ZOOM_STOP,
                                {},
                                23},
                      MeantCase{"ZoomUpAboveTheCapIsTheCap",
                                [](uint8_t *f) { norvak_qelZoomUp(f, 150); },
                                NORVAK_QEL_ENCODER_ZOOM_UP,
                                {100},
                                23},
                      MeantCase{"ZoomDownTen",
                                [](uint8_t *f) { norvak_qelZoomDown(f, 10); },
                                NORVAK_QEL_ENCODER_ZOOM_DOWN,
                                {10},
                                23},
                      MeantCase{"RawCodeTwoIsAVideoSwitch",
                                [](uint8_t *f) { norvak_qelCmd(f, 2); },
                                NORVAK_QEL_ENCODER_SWITCH_VIDEO,
                                {2, 0},
                                2},
                      MeantCase{"VideoIndexAboveFourIsChannelOne",
                                [](uint8_t *f) { norvak_qelSwitchVideo(f, 7, 1); },
                                NORVAK_QEL_ENCODER_SWITCH_VIDEO,
                                {1, 0},
                                1},
                      MeantCase{"TableIndexIsARawCode",
                                [](uint8_t *f) { norvak_qelCmdConst(f, 24); },
                                NORVAK_QEL_ENCODER_CMD,
                                {0x33},
                                24},
                      MeantCase{"SharedCodeNamesItsLowestIndex",
                                [](uint8_t *f) { norvak_qelCmdConst(f, 31); },
                                NORVAK_QEL_ENCODER_SWITCH_VIDEO,
                                {0, 0},
                                0},
                      MeantCase{"SetAngleTakesPitchFirst",
                                [](uint8_t *f) { norvak_qelSetAngle(f, 9000, -18000); },
                                NORVAK_QEL_ENCODER_SET_ANGLE,
                                {9000, -18000},
                                26},
                      MeantCase{"TurnTakesPitchFirst",
                                [](uint8_t *f) { norvak_qelTurn(f, 100, -200); },
                                NORVAK_QEL_ENCODER_TURN,
                                {100, -200},
                                22},
                      MeantCase{"TrackPointTakesXFirst",
                                [](uint8_t *f) { norvak_qelTrackPoint(f, -960, 539); },
                                NORVAK_QEL_ENCODER_TRACK_POINT,
                                {-960, 539},
                                12}),
    CaseName());

// Frames that no encoder builds: the call meant, and each departure.
struct DepartureCase {
  const char *name;
  friend void PrintTo(const DepartureCase &c, std::ostream *os) { *os << c.name; }
  // Bytes 2 to 14; the sync pair and checksum are made right unless the
  // case spoils them.
  std::vector<uint8_t> body;
  uint8_t encoder;
  // Arguments as read from the frame, not brought into range: a turn rate of 1001 is expected as
  // 1001 beside the range bit.
  std::vector<int32_t> args;
  uint32_t departures;
  // Bit n stands for byte n of the whole frame, not of `body`. The eighth body byte is frame byte
  // 2 + 7 = 9, hence 1u << 9.
  uint16_t stray;
  bool badSync;
  bool badChecksum;
};

// Makes a frame without the encoders, as they would not build these. Body bytes not given stay
// zero, which is a parameter left unset; a body holds at most 13 bytes, since a 14th would fall on
// the checksum and be overwritten.
Bytes frameOf(const DepartureCase &c) {
  Bytes frame(NORVAK_QEL_FRAME_SIZE, 0);
  // Spoiled before the sum is taken, so the checksum covers the wrong byte and holds. A bad sync
  // pair is then the only departure of its case.
  frame[0] = c.badSync ? 0xEA : 0xEB;
  frame[1] = 0x90;
  for (size_t i = 0; i < c.body.size(); ++i) {
    frame[2 + i] = c.body[i];
  }
  unsigned sum = 0;
  for (int i = 0; i < NORVAK_QEL_FRAME_SIZE - 1; ++i) {
    sum += frame[static_cast<size_t>(i)];
  }
  // The low 8 bits of the sum of all bytes before it. For code 0x33 alone, 0xEB + 0x90 + 0x33 =
  // 0x1AE gives 0xAE. Adding 1 modulo 256 can never give the right value, so a spoiled checksum is
  // wrong for every body.
  frame[NORVAK_QEL_FRAME_SIZE - 1] = static_cast<uint8_t>(sum + (c.badChecksum ? 1 : 0));
  return frame;
}

class Departure : public ::testing::TestWithParam<DepartureCase> {};

TEST_P(Departure, IsNamed) {
  const DepartureCase &c = GetParam();
  const Bytes frame = frameOf(c);
  norvak_qel_command d;
  // Filled with a pattern no case expects, so a field the call leaves unwritten on a departing
  // frame fails its check instead of passing on leftover zeros.
  memset(&d, 0x5A, sizeof d);
  EXPECT_EQ(norvak_qelCommandDescribe(frame.data(), &d), 0) << hex(frame);
  EXPECT_EQ(d.departures, c.departures);
  EXPECT_EQ(d.stray, c.stray);
  EXPECT_EQ(d.encoder, c.encoder);
  // The code is reported as it stands in the frame, even where no table entry gives it.
  EXPECT_EQ(d.code, frame[2]);
  ASSERT_EQ(d.arg_count, c.args.size());
  for (size_t i = 0; i < c.args.size(); ++i) {
    EXPECT_EQ(d.args[i], c.args[i]) << "argument " << i;
  }
}

constexpr uint32_t kStray = NORVAK_QEL_DEPARTS_STRAY_BYTES;
constexpr uint32_t kRange = NORVAK_QEL_DEPARTS_RANGE;

// Fields are little-endian from byte 3. For turn, 0xE9 0x03 in bytes 5 and 6 is 0x03E9 = 1001, the
// first argument; track-point has its first in bytes 3 and 4, where 0xC0 0x03 is 960. Zoom reads
// byte 8 as signed: 101 is up by 101, and 0x80 is -128, down by 128. The secondary channel is byte
// 7. A nonzero byte the command does not use is stray and leaves the call unchanged. The last case
// has no range bit, as a code outside the table has no ranged argument.
INSTANTIATE_TEST_SUITE_P(
    Command, Departure,
    ::testing::Values(DepartureCase{"WrongSync",
                                    {0x33},
                                    NORVAK_QEL_ENCODER_CMD,
                                    {0x33},
                                    NORVAK_QEL_DEPARTS_SYNC,
                                    0,
                                    true,
                                    false},
                      DepartureCase{"WrongChecksum",
                                    {0x33},
                                    NORVAK_QEL_ENCODER_CMD,
                                    {0x33},
                                    NORVAK_QEL_DEPARTS_CHECKSUM,
                                    0,
                                    false,
                                    true},
                      DepartureCase{"CodeInNoTableEntry",
                                    {0x99},
                                    NORVAK_QEL_ENCODER_CMD,
                                    {0x99},
                                    NORVAK_QEL_DEPARTS_CODE,
                                    0,
                                    false,
                                    false},
                      DepartureCase{"ParameterOfACommandWithout",
                                    {0x33, 0, 0, 0, 0, 0, 0, 1},
                                    NORVAK_QEL_ENCODER_CMD,
                                    {0x33},
                                    kStray,
                                    1u << 9,
                                    false,
                                    false},
                      DepartureCase{"LastParameterOfTurnStop",
                                    {0x24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80},
                                    NORVAK_QEL_ENCODER_TURN_STOP,
                                    {},
                                    kStray,
                                    1u << 14,
                                    false,
                                    false},
                      DepartureCase{"TurnRateAboveItsRange",
                                    {0x24, 0x00, 0x00, 0xE9, 0x03},
                                    NORVAK_QEL_ENCODER_TURN,
                                    {1001, 0},
                                    kRange,
                                    0,
                                    false,
                                    false},
                      DepartureCase{"PitchAboveItsRange",
                                    {0x26, 0x00, 0x00, 0x29, 0x23},
                                    NORVAK_QEL_ENCODER_SET_ANGLE,
                                    {9001, 0},
                                    kRange,
                                    0,
                                    false,
                                    false},
                      DepartureCase{"TrackXAtTheOpenBound",
                                    {0x0D, 0xC0, 0x03},
                                    NORVAK_QEL_ENCODER_TRACK_POINT,
                                    {960, 0},
                                    kRange,
                                    0,
                                    false,
                                    false},
                      DepartureCase{"DriftWithASecondField",
                                    {0x2C, 0x01, 0x00, 0x05},
                                    NORVAK_QEL_ENCODER_GYRO_DRIFT,
                                    {1},
                                    kStray,
                                    1u << 5,
                                    false,
                                    false},
                      DepartureCase{"DriftAboveItsRange",
                                    {0x2C, 0xD1, 0x07},
                                    NORVAK_QEL_ENCODER_GYRO_DRIFT,
                                    {2001},
                                    kRange,
                                    0,
                                    false,
                                    false},
                      DepartureCase{"ZoomUpAboveTheCap",
                                    {0x25, 0, 0, 0, 0, 0, 101},
                                    NORVAK_QEL_ENCODER_ZOOM_UP,
                                    {101},
                                    kRange,
                                    0,
                                    false,
                                    false},
                      DepartureCase{"ZoomDownBeyondTheCap",
                                    {0x25, 0, 0, 0, 0, 0, 0x80},
                                    NORVAK_QEL_ENCODER_ZOOM_DOWN,
                                    {128},
                                    kRange,
                                    0,
                                    false,
                                    false},
                      DepartureCase{"ZoomWithAField",
                                    {0x25, 0x01, 0, 0, 0, 0, 10},
                                    NORVAK_QEL_ENCODER_ZOOM_UP,
                                    {10},
                                    kStray,
                                    1u << 3,
                                    false,
                                    false},
                      DepartureCase{"SecondaryChannelAboveFour",
                                    {0x02, 0, 0, 0, 0, 5},
                                    NORVAK_QEL_ENCODER_SWITCH_VIDEO,
                                    {2, 5},
                                    kRange,
                                    0,
                                    false,
                                    false},
                      DepartureCase{"SecondaryChannelIsThePrimary",
                                    {0x02, 0, 0, 0, 0, 2},
                                    NORVAK_QEL_ENCODER_SWITCH_VIDEO,
                                    {2, 2},
                                    kRange,
                                    0,
                                    false,
                                    false},
                      DepartureCase{"EveryDepartureAtOnce",
                                    {0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
                                    NORVAK_QEL_ENCODER_CMD,
                                    {0x77},
                                    NORVAK_QEL_DEPARTS_SYNC | NORVAK_QEL_DEPARTS_CHECKSUM | kStray |
                                        NORVAK_QEL_DEPARTS_CODE,
                                    1u << 14,
                                    true,
                                    true}),
    CaseName());

}  // namespace
