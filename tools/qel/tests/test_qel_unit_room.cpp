// SPDX-License-Identifier: MIT
// The stand-in unit's room in process, with no I/O: its schedule, its turret
// model, the frames it builds, its faults, its JSON, the host's frames in
// words, and the whole stand-in driven on a clock of the test's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/command_text.h"
#include "cli/errors.h"
#include "command_frames.h"
#include "norvak_qel_common.h"
#include "norvak_qel_stream.h"
#include "test_support.h"
#include "unit/faults.h"
#include "unit/host_input.h"
#include "unit/json.h"
#include "unit/stand_in.h"
#include "unit/telemetry.h"
#include "unit/turret_model.h"

namespace {

constexpr int64_t kSecond = 1000000000;

// Puts the low eight bits of the sum of the other bytes into the last byte, so a test can alter a
// frame and still have its checksum hold. The frame must not be empty, since back() needs a last
// byte.
Bytes withSum(Bytes frame) {
  unsigned sum = 0;
  // Written as i + 1 < size rather than i < size - 1, because size is unsigned and subtracting
  // from zero would wrap to a huge bound.
  for (size_t i = 0; i + 1 < frame.size(); ++i) {
    sum += frame[i];
  }
  frame.back() = static_cast<uint8_t>(sum);
  return frame;
}

// The describe call gets a bare pointer and no length, so the frame must be a whole command.
norvak_qel_command described(const Bytes &frame) {
  norvak_qel_command command;
  norvak_qelCommandDescribe(frame.data(), &command);
  return command;
}

// The unit's frames in `bytes` as a host's stream finds them.
norvak_qel_counts unitCounts(const Bytes &bytes) {
  // The mask names the unit's three kinds of frame, so the same helper judges telemetry and
  // replies together.
  norvak_qel_stream stream;
  norvak_qelStreamInit(
      &stream, NORVAK_QEL_STREAM_STATE | NORVAK_QEL_STREAM_TARGET | NORVAK_QEL_STREAM_REPLY);
  norvak_qel_frame frame;
  size_t at = 0;
  // One feed may stop early to hand over a frame, so the offset moves by what was taken and the
  // rest is offered again. The loop also runs once more after a frame that ends the input, and
  // stops when the bytes are used up and the last call yielded no frame.
  do {
    at += norvak_qelStreamFeed(&stream, bytes.data() + at, bytes.size() - at, &frame);
  } while (frame.length != 0 || at < bytes.size());
  norvak_qel_counts counts;
  norvak_qelStreamCounts(&stream, &counts);
  return counts;
}

// --- Schedule ---------------------------------------------------------------

struct DueCase {
  const char *name;
  unsigned hz;
  // Nanoseconds since the schedule's start. It may be negative, and then no frame is due.
  int64_t elapsed;
  // A count of frames, not an index: frame 0 is due at 0, so at that instant the count is already
  // 1.
  uint64_t due;
};

class ScheduleDue : public ::testing::TestWithParam<DueCase> {};

TEST_P(ScheduleDue, CountsTheFramesDueByThen) {
  const DueCase &c = GetParam();
  EXPECT_EQ(qel::Schedule(c.hz).dueBy(c.elapsed), c.due);
}

// At 50 Hz the period is 20000000 ns, so one nanosecond less still gives 1 frame and the exact
// instant gives 2. One second holds frames 0 to 50, which is 51, and an hour at 1000 Hz gives
// 3600000 + 1. A rate of 0 means the schedule is off and yields nothing however long it runs.
INSTANTIATE_TEST_SUITE_P(
    Rates, ScheduleDue,
    ::testing::Values(DueCase{"FirstAtStart", 50, 0, 1}, DueCase{"BeforeStart", 50, -1, 0},
                      DueCase{"JustBeforeSecond", 50, 20000000 - 1, 1},
                      DueCase{"Second", 50, 20000000, 2}, DueCase{"OneSecond", 50, kSecond, 51},
                      // 1/3 s is 333333333 ns, rounded down.
                      DueCase{"ThirdBefore", 3, 333333332, 1}, DueCase{"Third", 3, 333333333, 2},
                      DueCase{"Off", 0, 10 * kSecond, 0},
                      DueCase{"AnHourAt1000", 1000, 3600 * kSecond, 3600001}),
    CaseName());

// Frame k is reckoned from k: after an hour (and a year) every rate is
// exactly on the second, and each frame falls due at its own instant.
TEST(Schedule, NeverDrifts) {
  // Rates such as 3, 7 and 999 do not divide a billion, so adding up a rounded period would gather
  // error. At 3 Hz a period of 333333333 ns loses 1 ns each second, or 3600 ns in an hour.
  for (unsigned hz : {1u, 3u, 7u, 10u, 50u, 100u, 999u, 1000u}) {
    const qel::Schedule schedule(hz);
    // A year at 1000 Hz is frame 31536000000. Multiplied by a billion that is about 3.15e19, above
    // the 1.84e19 an unsigned 64-bit number holds, so dueAt cannot simply form that product in 64
    // bits.
    for (uint64_t seconds : {uint64_t{3600}, uint64_t{365} * 24 * 3600}) {
      EXPECT_EQ(schedule.dueAt(seconds * hz), static_cast<int64_t>(seconds) * kSecond) << hz;
    }
    // Ties dueAt and dueBy together on both sides of each instant: at the due time of frame k,
    // frames 0 to k count, which is k + 1, and one nanosecond earlier just k do. Were the two
    // rounded differently, a caller sleeping until dueAt could wake and find nothing to send.
    for (uint64_t k = 1; k < 3 * hz; ++k) {
      EXPECT_EQ(schedule.dueBy(schedule.dueAt(k)), k + 1) << hz << " " << k;
      EXPECT_EQ(schedule.dueBy(schedule.dueAt(k) - 1), k) << hz << " " << k;
    }
  }
}

// --- Turret model -----------------------------------------------------------

struct Step {
  Bytes command;  // empty: none, only time
  // Time that passes after the command is applied, so a step of 0 applies the command without
  // moving anything.
  double seconds;
};

struct ModelCase {
  const char *name;
  std::vector<Step> steps;
  qel::TurretState expected;
};

// Angles are in hundredths of a degree and zoom in percent. Yaw comes first here, while turn and
// setAngle take pitch first, so the two numbers swap places between a case's command and its
// expected state.
qel::TurretState stateOf(int32_t yaw, int32_t pitch, double zoom) {
  qel::TurretState state;
  state.yaw = yaw;
  state.pitch = pitch;
  state.zoom = zoom;
  return state;
}

// Expects the angles and zoom at their defaults, so a case built with this also shows that these
// settings move nothing.
qel::TurretState kept(int32_t primary, int32_t secondary, int32_t x, int32_t y, int32_t drift) {
  qel::TurretState state;
  state.primary = primary;
  state.secondary = secondary;
  state.trackX = x;
  state.trackY = y;
  state.drift = drift;
  return state;
}

class Model : public ::testing::TestWithParam<ModelCase> {};

// With a slew of 60 degrees a second, a turn rate R at R / 10 degrees a
// second and a zoom speed S at S / 10 percent a second.
TEST_P(Model, FollowsTheCommands) {
  const ModelCase &c = GetParam();
  qel::TurretModel model(60);
  for (const Step &step : c.steps) {
    // An empty command stands for no message at all, so whatever motion the last command started
    // must carry on.
    if (!step.command.empty()) {
      model.apply(described(step.command));
    }
    model.advance(step.seconds);
  }
  const qel::TurretState got = model.state();
  EXPECT_EQ(got.yaw, c.expected.yaw);
  EXPECT_EQ(got.pitch, c.expected.pitch);
  // Zoom is a floating-point value built up from rate times time, so it is compared with a
  // tolerance, while the angles are integers and must match exactly.
  EXPECT_NEAR(got.zoom, c.expected.zoom, 1e-9);
  EXPECT_EQ(got.primary, c.expected.primary);
  EXPECT_EQ(got.secondary, c.expected.secondary);
  EXPECT_EQ(got.trackX, c.expected.trackX);
  EXPECT_EQ(got.trackY, c.expected.trackY);
  EXPECT_EQ(got.drift, c.expected.drift);
}

// turn(100, -200) is 10 and -20 degrees a second, so one second gives pitch 1000 and yaw -2000. A
// slew covers 6000 in a second: towards pitch 9000 and yaw -18000 it stands at 6000 and -6000
// after one, and has arrived on both axes after three. The limit cases overshoot widely: 30
// seconds at 100 degrees a second would be 3000 degrees, yet yaw holds at 18000. Pitch holds at
// -9000, from which one second at 10 degrees a second leads back to -8000.
INSTANTIATE_TEST_SUITE_P(
    Commands, Model,
    ::testing::Values(
        ModelCase{"TurnMovesBothAxes", {{turn(100, -200), 1}}, stateOf(-2000, 1000, 0)},
        ModelCase{"TurnKeepsGoingWithNoNewerCommand",
                  {{turn(0, 50), 0.5}, {{}, 0.5}, {{}, 1}},
                  stateOf(1000, 0, 0)},
        ModelCase{"YawStopsAtItsLimit", {{turn(0, 1000), 30}}, stateOf(18000, 0, 0)},
        ModelCase{"PitchStopsAtItsLimitAndTurnsBack",
                  {{turn(-1000, 0), 30}, {turn(100, 0), 1}},
                  stateOf(0, -8000, 0)},
        ModelCase{"TurnStopHolds",
                  {{turn(10, 10), 1}, {built(norvak_qelTurnStop), 5}},
                  stateOf(100, 100, 0)},
        ModelCase{"SetAngleSlewsPartWay", {{setAngle(9000, -18000), 1}}, stateOf(-6000, 6000, 0)},
        ModelCase{"SetAngleArrivesAndStays",
                  {{setAngle(9000, -18000), 3}, {{}, 10}},
                  stateOf(-18000, 9000, 0)},
        ModelCase{"SetAngleEndsATurn", {{turn(0, 100), 1}, {setAngle(0, 0), 1}}, stateOf(0, 0, 0)},
        ModelCase{"TurnStopEndsASlew",
                  {{setAngle(0, 12000), 1}, {built(norvak_qelTurnStop), 5}},
                  stateOf(6000, 0, 0)},
        ModelCase{"ZoomUpMoves", {{zoomUp(50), 4}}, stateOf(0, 0, 20)},
        ModelCase{"ZoomStopsAtFull", {{zoomUp(100), 20}}, stateOf(0, 0, 100)},
        ModelCase{"ZoomDownStopsAtNone", {{zoomUp(100), 5}, {zoomDown(100), 20}}, stateOf(0, 0, 0)},
        ModelCase{"ZoomStopHolds",
                  {{zoomUp(10), 10}, {built(norvak_qelZoomStop), 10}},
                  stateOf(0, 0, 10)},
        ModelCase{"KeptAsSet",
                  {{built([](uint8_t *f) { norvak_qelSwitchVideo(f, 3, 2); }), 0},
                   {built([](uint8_t *f) { norvak_qelTrackPoint(f, -960, 539); }), 0},
                   {built([](uint8_t *f) { norvak_qelGyroDriftCtrl(f, -2000); }), 1}},
                  kept(3, 2, -960, 539, -2000)},
        ModelCase{"RawCodeMovesNothing",
                  {{built([](uint8_t *f) { norvak_qelCmd(f, 0x33); }), 5}},
                  stateOf(0, 0, 0)}),
    CaseName());

// --- Frames the stand-in builds ----------------------------------------------

TEST(Telemetry, PatternSaysItIsNoUnitsDataAndChecks) {
  const qel::TelemetryData data;
  for (uint8_t kind : {uint8_t{NORVAK_QEL_KIND_STATE}, uint8_t{NORVAK_QEL_KIND_TARGET}}) {
    // The number has two different bytes, so bytes 29 and 30 show that the low byte, 0x34, goes
    // first.
    const qel::FrameBytes frame = data.frame(kind, 0x1234);
    // An assertion that ends the test, since the lines below index into the frame and would read
    // past a shorter one.
    ASSERT_EQ(frame.size(), size_t{NORVAK_QEL_RECORD_SIZE});
    EXPECT_EQ(frame[0], NORVAK_QEL_UNIT_SYNC);
    EXPECT_EQ(frame[1], kind);
    // The text is 27 characters and fills bytes 2 to 28, right up to the frame number at byte 29.
    EXPECT_EQ(std::string(frame.begin() + 2, frame.begin() + 29), "qel unit stand-in: NOT DATA");
    EXPECT_EQ(frame[29], 0x34);
    EXPECT_EQ(frame[30], 0x12);
    const norvak_qel_counts counts = unitCounts(frame);
    // The sum of both kinds is compared because the loop runs once for each kind, and either way
    // exactly one sound frame must be found.
    EXPECT_EQ(counts.state + counts.target, 1u) << hex(frame);
  }
}

TEST(Telemetry, CaptureDataIsTakenInTurn) {
  qel::TelemetryData pattern;
  // Two state frames and one target frame, with noise and a damaged frame
  // among them.
  Bytes first = pattern.frame(NORVAK_QEL_KIND_STATE, 1);
  // Frames 1 and 2 differ in their number, so the order in which they are handed out can be told
  // from their bytes.
  Bytes second = pattern.frame(NORVAK_QEL_KIND_STATE, 2);
  Bytes target = pattern.frame(NORVAK_QEL_KIND_TARGET, 7);
  Bytes damaged = pattern.frame(NORVAK_QEL_KIND_STATE, 9);
  // One flipped bit with the checksum left as it was makes the sum fail, so the frame must not
  // count among the captured ones.
  damaged[10] ^= 1;
  const qel::TelemetryData data(concat({{0x01, 0x02}, first, damaged, target, second}));
  EXPECT_EQ(data.captured(NORVAK_QEL_KIND_STATE), 2u);
  EXPECT_EQ(data.captured(NORVAK_QEL_KIND_TARGET), 1u);
  EXPECT_EQ(hex(data.frame(NORVAK_QEL_KIND_STATE, 0)), hex(first));
  EXPECT_EQ(hex(data.frame(NORVAK_QEL_KIND_STATE, 1)), hex(second));
  // Past the last captured frame the data starts over: with two state frames number 2 gives the
  // first again, and with one target frame number 5 gives that same one. The frame comes back byte
  // for byte, without the asked number written into it.
  EXPECT_EQ(hex(data.frame(NORVAK_QEL_KIND_STATE, 2)), hex(first));
  EXPECT_EQ(hex(data.frame(NORVAK_QEL_KIND_TARGET, 5)), hex(target));
}

TEST(Reply, IsTheFrameTheDecoderTakes) {
  // The layout is two header bytes, the code, the data length, the data and the sum. The sum takes
  // in the header too: EE + 19 + 33 + 03 + 01 + 02 + 03 is 0x143, of which 43 is kept.
  EXPECT_EQ(hex(qel::replyFrame(0x33, {1, 2, 3}, 3)), "EE 19 33 03 01 02 03 43");
  EXPECT_EQ(hex(qel::replyFrame(0x44, {}, 0)), "EE 19 44 00 4B");
  // Announcing more than it carries: padded to the length it announces.
  const qel::FrameBytes longReply = qel::replyFrame(0x44, {}, 124);
  // Four bytes before the data, 124 of data and one of sum make 129. The decoder counts such a
  // frame as a long reply, since 124 is more data than it takes.
  EXPECT_EQ(longReply.size(), 129u);
  EXPECT_EQ(unitCounts(longReply).long_replies, 1u);
}

struct ReplyCase {
  const char *name;
  std::string text;
  bool accepted;
  uint8_t code;
  size_t length;
};

class ReplyOption : public ::testing::TestWithParam<ReplyCase> {};

// Both outcomes go through one body: returning normally is right for accepted cases alone, and a
// UsageError for refused ones. The message must name the option, so a user can tell which argument
// was wrong.
TEST_P(ReplyOption, ParsesOrRefuses) {
  const ReplyCase &c = GetParam();
  try {
    const qel::ReplyData reply = qel::parseReply(c.text);
    EXPECT_TRUE(c.accepted);
    EXPECT_EQ(reply.code, c.code);
    EXPECT_EQ(reply.data.size(), c.length);
  } catch (const qel::UsageError &e) {
    EXPECT_FALSE(c.accepted) << e.message;
    EXPECT_NE(e.message.find("--reply"), std::string::npos) << e.message;
  }
}

// Two hex digits make a byte, so 246 digits are the longest accepted data, 123 bytes, and 248
// digits are one byte too many. The code may be written in hex or decimal but must fit a byte,
// which 256 does not. Nothing after the equals sign means a reply without data, but the sign
// itself is required.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReplyOption,
    ::testing::Values(ReplyCase{"Hex", "0x33=010203", true, 0x33, 3},
                      ReplyCase{"DecimalEmpty", "36=", true, 36, 0},
                      ReplyCase{"Longest", "1=" + std::string(246, 'a'), true, 1, 123},
                      ReplyCase{"TooLong", "1=" + std::string(248, 'a'), false, 0, 0},
                      ReplyCase{"NoEquals", "0x33", false, 0, 0},
                      ReplyCase{"CodeTooBig", "256=01", false, 0, 0},
                      ReplyCase{"OddDigits", "1=123", false, 0, 0}),
    CaseName());

// --- Faults ------------------------------------------------------------------

qel::FaultOptions faultsOf(double drop, double corrupt, double noise, double longReplies) {
  qel::FaultOptions options;
  options.seed = 7;
  options.drop = drop;
  options.corrupt = corrupt;
  options.noise = noise;
  options.longReplies = longReplies;
  return options;
}

TEST(Faults, ASeedGivesTheSameFaults) {
  const qel::FrameBytes frame = qel::TelemetryData().frame(NORVAK_QEL_KIND_STATE, 0);
  qel::FaultOptions options = faultsOf(0.2, 0.2, 0.2, 0);
  options.split = true;
  qel::Faults a(options);
  qel::Faults b(options);
  options.seed = 8;
  qel::Faults other(options);
  bool differs = false;
  for (int i = 0; i < 200; ++i) {
    const Bytes line = a.onFrame(frame, qel::Sent::kState);
    // a and b must get the same calls in the same order. Faults are drawn from a running sequence,
    // so one extra call on either side could shift the draws that follow.
    EXPECT_EQ(line, b.onFrame(frame, qel::Sent::kState));
    EXPECT_EQ(a.pieces(100), b.pieces(100));
    // Other is asked on the right of the ||, so it is called no further once a difference has been
    // found. A single differing line in 200 is enough.
    differs = differs || line != other.onFrame(frame, qel::Sent::kState);
  }
  EXPECT_TRUE(differs);
}

struct FaultCase {
  const char *name;
  qel::FaultOptions options;
  qel::Sent kind;
  // What a host's stream makes of the line.
  uint64_t valid;
  uint64_t bad;
  // Whether the line comes out longer than the frame, as it does when noise is put in front of it.
  bool noisy;
};

class OneFault : public ::testing::TestWithParam<FaultCase> {};

// With a probability of 1 the fault strikes each of the 300 rounds, so the checks can be exact
// although the damaged bits and noise bytes vary. A sound state frame is placed behind each line,
// and decoding the two together shows whether the damage also costs the host the frame that
// follows.
TEST_P(OneFault, DamagesWhatItSaysAndNothingElse) {
  const FaultCase &c = GetParam();
  qel::Faults faults(c.options);
  const qel::FrameBytes frame = c.kind == qel::Sent::kReply
                                    ? qel::replyFrame(0x24, {1, 2, 3, 4}, 4)
                                    : qel::TelemetryData().frame(NORVAK_QEL_KIND_TARGET, 3);
  for (int i = 0; i < 300; ++i) {
    const Bytes line = faults.onFrame(frame, c.kind);
    // The next frame is always found: nothing a fault leaves swallows it.
    const Bytes after = qel::TelemetryData().frame(NORVAK_QEL_KIND_STATE, 0);
    const norvak_qel_counts counts = unitCounts(concat({line, after}));
    // The case's own frame is a target or a reply, so the one state frame can only be the one
    // appended above.
    EXPECT_EQ(counts.state, 1u) << hex(line);
    EXPECT_EQ(counts.target + counts.reply, line.empty() ? 0 : c.valid) << hex(line);
    EXPECT_EQ(counts.bad_target + counts.bad_reply, line.empty() ? 0 : c.bad) << hex(line);
    EXPECT_EQ(line.size() > frame.size(), c.noisy) << hex(line);
    if (c.noisy) {
      // Looks at the bytes ahead of the frame and requires a 0xEE among them. The noise thus holds
      // a false start of a frame, which is harder on a decoder than bytes it can skip at once.
      EXPECT_NE(std::find(line.begin(), line.end() - static_cast<long>(frame.size()), 0xEE),
                line.end() - static_cast<long>(frame.size()))
          << hex(line);
    }
  }
  const qel::Injected &injected = faults.injected();
  const auto kind = static_cast<size_t>(c.kind);
  // Drops and corruptions are counted by kind of frame, noise for the line as a whole. At
  // probability 1 each round adds one, giving 300, and a fault that is off must stay at 0.
  EXPECT_EQ(injected.drop[kind], c.options.drop > 0 ? 300u : 0u);
  EXPECT_EQ(injected.corrupt[kind], c.options.corrupt > 0 ? 300u : 0u);
  EXPECT_EQ(injected.noise, c.options.noise > 0 ? 300u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Each, OneFault,
    ::testing::Values(
        FaultCase{"Drop", faultsOf(1, 0, 0, 0), qel::Sent::kTarget, 0, 0, false},
        FaultCase{"CorruptTarget", faultsOf(0, 1, 0, 0), qel::Sent::kTarget, 0, 1, false},
        FaultCase{"CorruptReply", faultsOf(0, 1, 0, 0), qel::Sent::kReply, 0, 1, false},
        FaultCase{"Noise", faultsOf(0, 0, 1, 0), qel::Sent::kTarget, 1, 0, true},
        FaultCase{"None", faultsOf(0, 0, 0, 0), qel::Sent::kReply, 1, 0, false}),
    CaseName());

// The piece sizes must be positive and add up to the length, or bytes would be lost or written
// twice. Which lengths get cut is left to chance, so it is enough that one of the three is.
TEST(Faults, SplitCutsEveryByteIntoSomePiece) {
  qel::FaultOptions options = faultsOf(0, 0, 0, 0);
  options.split = true;
  qel::Faults faults(options);
  bool cut = false;
  for (size_t len : {size_t{2}, size_t{32}, size_t{500}}) {
    const std::vector<size_t> pieces = faults.pieces(len);
    size_t total = 0;
    for (size_t piece : pieces) {
      EXPECT_GT(piece, 0u);
      total += piece;
    }
    EXPECT_EQ(total, len);
    cut = cut || pieces.size() > 1;
  }
  EXPECT_TRUE(cut);
  // With splitting off, the whole length comes back as a single piece, so a caller can use pieces
  // without asking whether the fault is on.
  EXPECT_EQ(qel::Faults(faultsOf(0, 0, 0, 0)).pieces(500), std::vector<size_t>{500});
}

TEST(Faults, LongRepliesAnnounceMoreThanTheDecoderTakes) {
  qel::Faults faults(faultsOf(0, 0, 0, 1));
  for (int i = 0; i < 100; ++i) {
    const size_t length = faults.longReplyLength();
    EXPECT_GT(length, qel::kReplyDataMax);
    // The announced length has to fit the frame's single length byte, so 255 is the upper end.
    EXPECT_LE(length, 255u);
  }
  // A length of 0 means no long reply this time, which tells the caller to send the ordinary one.
  EXPECT_EQ(qel::Faults(faultsOf(0, 0, 0, 0)).longReplyLength(), 0u);
}

struct ProbabilityCase {
  const char *name;
  const char *text;
  bool accepted;
};

class Probability : public ::testing::TestWithParam<ProbabilityCase> {};

TEST_P(Probability, IsFromZeroToOne) {
  const ProbabilityCase &c = GetParam();
  bool accepted = true;
  try {
    qel::parseProbability("--drop", c.text);
  } catch (const qel::UsageError &e) {
    accepted = false;
    EXPECT_NE(e.message.find("--drop"), std::string::npos);
  }
  EXPECT_EQ(accepted, c.accepted);
}

// Both ends, 0 and 1, belong to the range. NaN needs its own case because each ordered comparison
// with it is false, so a test for below 0 or above 1 alone would let it through. Empty text must
// be refused as well rather than read as 0.
INSTANTIATE_TEST_SUITE_P(Texts, Probability,
                         ::testing::Values(ProbabilityCase{"Zero", "0", true},
                                           ProbabilityCase{"One", "1", true},
                                           ProbabilityCase{"Share", "0.05", true},
                                           ProbabilityCase{"Above", "1.01", false},
                                           ProbabilityCase{"Negative", "-0.1", false},
                                           ProbabilityCase{"Empty", "", false},
                                           ProbabilityCase{"Text", "half", false},
                                           ProbabilityCase{"NaN", "nan", false}),
                         CaseName());

// --- JSON --------------------------------------------------------------------

struct JsonCase {
  const char *name;
  std::string text;
  std::string json;
};

class JsonText : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonText, IsAValidString) { EXPECT_EQ(qel::jsonString(GetParam().text), GetParam().json); }

// Bytes that are not valid UTF-8 are replaced one by one with U+FFFD, written EF BF BD: the two
// bytes of an overlong slash give two of them, the three of the surrogate U+D800 give three, and
// the four of 0x110000, just past the last code point, give four. Valid sequences of two, three
// and four bytes stay as they are. The text with a zero byte is built with its length, since a
// plain C string would end there.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonText,
    ::testing::Values(
        JsonCase{"Plain", "bad checksum", "\"bad checksum\""},
        JsonCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        JsonCase{"Controls", std::string("\n\t\x01\x7f", 4), "\"\\n\\t\\u0001\\u007f\""},
        JsonCase{"Nul", std::string("a\0b", 3), "\"a\\u0000b\""},
        JsonCase{"Utf8Kept", "0.01\xC2\xB0 \xE2\x82\xAC \xF0\x9F\x99\x82",
                 "\"0.01\xC2\xB0 \xE2\x82\xAC \xF0\x9F\x99\x82\""},
        JsonCase{"StrayContinuation", "\x80", "\"\xEF\xBF\xBD\""},
        JsonCase{"Overlong", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        JsonCase{"Surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        JsonCase{"CutShort", "\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        JsonCase{"AboveUnicode", "\xF4\x90\x80\x80",
                 "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}),
    CaseName());

TEST(Json, ObjectsHoldTheirMembersInOrder) {
  qel::JsonObject inner;
  inner.add("x", -960).add("y", 539);
  qel::JsonObject object;
  // The second number is how many decimals to write. -0.0001 at two decimals rounds to zero and
  // must appear as 0.00, without a minus sign. The count is the largest unsigned 64-bit number,
  // which a detour through double would change.
  object.add("time", 1.5, 6)
      .add("zero", -0.0001, 2)
      .add("command", "set-angle")
      .add("args", std::vector<std::string>{"9000", "-18000"})
      .add("none", std::vector<std::string>{})
      .add("valid", true)
      .add("count", 18446744073709551615ull)
      .add("track", inner)
      .addNull("gone");
  EXPECT_EQ(object.text(),
            "{\"time\":1.500000,\"zero\":0.00,\"command\":"
            "\"set-angle\",\"args\":[\"9000\","
            "\"-18000\"],\"none\":[],\"valid\":true,\"count\":18446744073709551615,\"track\":{"
            "\"x\":-960,\"y\":539},\"gone\":null}");
}

// A number of 71 digits, longer than any fixed buffer would take, is
// written whole: cut short, it would end in a bare point, which is no JSON.
TEST(Json, HugeNumbersAreWrittenWhole) {
  qel::JsonObject object;
  object.add("huge", 1e70, 1);
  const std::string text = object.text();
  // The length is the opening text, 71 digits, the point with its one decimal, and the closing
  // brace. The digits themselves are not compared, since 1e70 has no exact double.
  EXPECT_EQ(text.size(), std::string("{\"huge\":").size() + 71 + 2 + 1) << text;
  EXPECT_EQ(text.substr(text.size() - 3), ".0}") << text;
}

// --- The host's frames in words ------------------------------------------------

struct WordsCase {
  const char *name;
  Bytes frame;
  std::string words;  // command and args, as qel encode takes them
  bool valid;
  // Expected in full and in order; an empty list goes with a valid frame.
  std::vector<std::string> faults;
};

class Words : public ::testing::TestWithParam<WordsCase> {};

TEST_P(Words, NameTheEncodeCallAndTheFaults) {
  const WordsCase &c = GetParam();
  const qel::CommandText words = qel::commandText(c.frame.data());
  // The words are checked for faulty frames too: a bad frame is still described by what it appears
  // to ask for, with valid and faults saying what is wrong.
  EXPECT_EQ(words.words(), c.words);
  EXPECT_EQ(words.valid, c.valid);
  EXPECT_EQ(words.faults, c.faults);
}

// Sums the frame again after the change, so the altered byte is the one fault found and no bad
// checksum is reported beside it.
Bytes changed(Bytes frame, size_t at, uint8_t value) {
  frame[at] = value;
  return withSum(frame);
}

// Neighbouring stray bytes are joined into a run, so bytes 9, 10 and 14 read as 9-10, 14. The
// range case writes 0x29 and 0x23 into bytes 5 and 6, low byte first, which is 0x2329 or 9001, one
// above the pitch limit of 9000. The checksum case flips a bit in byte 15, the last of the frame,
// and does not sum it again.
INSTANTIATE_TEST_SUITE_P(
    Frames, Words,
    ::testing::Values(
        WordsCase{"SetAngle", setAngle(9000, -18000), "set-angle 9000 -18000", true, {}},
        WordsCase{"Turn", turn(100, -200), "turn 100 -200", true, {}},
        WordsCase{"TurnStop", built(norvak_qelTurnStop), "turn-stop", true, {}},
        WordsCase{"ZoomDown", zoomDown(10), "zoom-down 10", true, {}},
        WordsCase{"Cmd", built([](uint8_t *f) { norvak_qelCmd(f, 0x33); }), "cmd 0x33", true, {}},
        WordsCase{"Video",
                  built([](uint8_t *f) { norvak_qelSwitchVideo(f, 2, 3); }),
                  "switch-video 2 3",
                  true,
                  {}},
        WordsCase{"Track",
                  built([](uint8_t *f) { norvak_qelTrackPoint(f, -960, 539); }),
                  "track-point -960 539",
                  true,
                  {}},
        WordsCase{"Drift",
                  built([](uint8_t *f) { norvak_qelGyroDriftCtrl(f, 2000); }),
                  "gyro-drift 2000",
                  true,
                  {}},
        WordsCase{"BadChecksum",
                  [] {
                    Bytes f = zoomUp(50);
                    f[15] ^= 1;
                    return f;
                  }(),
                  "zoom-up 50",
                  false,
                  {"bad checksum"}},
        WordsCase{"StrayRuns",
                  changed(changed(changed(turn(1, 1), 9, 1), 10, 2), 14, 3),
                  "turn 1 1",
                  false,
                  {"bytes 9-10, 14 not zero"}},
        WordsCase{"StrayByte", changed(zoomUp(1), 3, 1), "zoom-up 1", false, {"byte 3 not zero"}},
        WordsCase{"OutOfRange",
                  changed(changed(setAngle(0, 0), 5, 0x29), 6, 0x23),
                  "set-angle 9001 0",
                  false,
                  {"argument out of range"}},
        WordsCase{"NoTableEntry",
                  built([](uint8_t *f) { norvak_qelCmd(f, 0xFF); }),
                  "cmd 0xFF",
                  false,
                  {"code in no table entry"}}),
    CaseName());

// --- The stand-in, driven on the test's clock ----------------------------------

std::string lowerHex(const Bytes &bytes) {
  std::string text;
  for (uint8_t b : bytes) {
    // Two digits and the terminating zero that snprintf writes.
    char piece[3];
    snprintf(piece, sizeof piece, "%02x", b);
    text += piece;
  }
  return text;
}

// Holds a unit together with everything it emits. The callbacks keep a pointer to this object, so
// it must stay where it was built; a copy's unit would go on writing into the original.
struct Driven {
  explicit Driven(const qel::UnitOptions &options, unsigned kind = NORVAK_QEL_STREAM_COMMAND)
      : unit(
            options, qel::TelemetryData(), qel::makeHostFramer(kind),
            [this](const uint8_t *bytes, size_t len) {
              out.insert(out.end(), bytes, bytes + len);
              // Counts calls, not bytes, so a test can see that output was cut into several
              // writes.
              ++writes;
            },
            [this](const std::string &line) { events.push_back(line); }) {}
  Bytes out;
  size_t writes = 0;
  std::vector<std::string> events;
  // Declared last on purpose of order: members are built in the order they are declared, so the
  // buffer, counter and event list exist before the unit that may call back into them, and outlive
  // it on destruction.
  qel::StandIn unit;
};

// Turns off both telemetry schedules, so whatever the unit writes in these tests is an answer to
// the host.
qel::UnitOptions silent() {
  qel::UnitOptions options;
  options.stateHz = 0;
  options.targetHz = 0;
  return options;
}

TEST(StandIn, NamesWhatTheHostSentAndAnswersValidCommands) {
  qel::UnitOptions options = silent();
  options.replyData[0x26] = {0xAB};
  Driven run(options);
  Bytes bad = zoomUp(50);
  bad[15] ^= 1;
  // The damaged command and the two loose bytes sit between two sound ones, so the decoder has to
  // find its place again to see the turn.
  const Bytes host = concat({setAngle(100, -200), bad, {0x01, 0x02}, turn(1, 2)});
  run.unit.host(kSecond / 2, host.data(), host.size());
  // Receiving alone sends nothing; the answers go out at the tick.
  run.unit.tick(kSecond / 2);
  run.unit.finish(kSecond);
  ASSERT_EQ(run.events.size(), 3u);
  EXPECT_EQ(run.events[0], "{\"time\":0.500000,\"bytes\":\"" + lowerHex(setAngle(100, -200)) +
                               "\",\"command\":\"set-angle\",\"args\":[\"100\",\"-200\"],"
                               "\"valid\":true,\"faults\":[]}");
  // The bad command and the loose bytes behind it are reported as one event of 16 + 2 = 18 bytes,
  // with the fault found at its start. The command is null, since a frame with a bad sum is not
  // trusted to name one.
  EXPECT_EQ(run.events[1], "{\"time\":0.500000,\"bytes\":\"" + lowerHex(concat({bad, {1, 2}})) +
                               "\",\"command\":null,\"args\":[],\"length\":18,\"valid\":false,"
                               "\"faults\":[\"bad checksum\"]}");
  EXPECT_EQ(run.events[2], "{\"time\":0.500000,\"bytes\":\"" + lowerHex(turn(1, 2)) +
                               "\",\"command\":\"turn\",\"args\":[\"1\",\"2\"],\"valid\":true,"
                               "\"faults\":[]}");
  // Each valid command answered with its byte 2, set angle with its data.
  EXPECT_EQ(hex(run.out),
            hex(concat({qel::replyFrame(0x26, {0xAB}, 1), qel::replyFrame(0x24, {}, 0)})));
  EXPECT_EQ(run.unit.received().valid, 2u);
  // The same 18 bytes count as one invalid command and also as stray bytes.
  EXPECT_EQ(run.unit.received().invalid, 1u);
  EXPECT_EQ(run.unit.received().strayBytes, 18u);
  ASSERT_EQ(run.unit.violations().size(), 1u);
  // The offset counts from the start of what the host sent: the first command fills bytes 0 to 15,
  // so the damaged one begins at 16.
  EXPECT_NE(run.unit.violations()[0].find("offset 16: EB 90 25"), std::string::npos)
      << run.unit.violations()[0];
  // The turn came last and goes on: pitch 1 and yaw 2 are 0.1 and 0.2
  // degrees a second.
  run.unit.tick(kSecond * 3 / 2);
  // From 0.5 s to 1.5 s is one second of turning, giving 10 and 20 hundredths. The earlier set
  // angle leaves no trace, because the turn replaced it at the same instant, before any time had
  // passed.
  EXPECT_EQ(run.unit.state().pitch, 10);
  EXPECT_EQ(run.unit.state().yaw, 20);
}

TEST(StandIn, StrayBytesAndWhatTheHostLeftUnfinished) {
  Driven run(silent());
  // The second byte, 0xEB, could open a command, but the 0x00 after it rules that out, so all
  // three bytes are stray. The last three are a proper beginning that is never completed.
  const Bytes host = concat({{0xEE, 0xEB, 0x00}, zoomUp(1), {0xEB, 0x90, 0x25}});
  run.unit.host(0, host.data(), host.size());
  run.unit.finish(kSecond);
  ASSERT_EQ(run.events.size(), 3u);
  EXPECT_NE(run.events[0].find("\"bytes\":\"eeeb00\",\"command\":null,\"args\":[],\"length\":3,"
                               "\"valid\":false,\"faults\":[\"3 stray bytes\"]"),
            std::string::npos)
      << run.events[0];
  EXPECT_NE(run.events[1].find("\"command\":\"zoom-up\""), std::string::npos) << run.events[1];
  // The time is that of finish, not of arrival at 0: an unfinished frame may still be completed,
  // so it is held back until the input is known to be over.
  EXPECT_NE(run.events[2].find("\"time\":1.000000,\"bytes\":\"eb9025\""), std::string::npos)
      << run.events[2];
  EXPECT_EQ(run.unit.violations().size(), 2u);
}

TEST(StandIn, NoRepliesAndNoModelForInvalidCommands) {
  qel::UnitOptions options = silent();
  options.replies = false;
  Driven quiet(options);
  const Bytes command = setAngle(100, 100);
  quiet.unit.host(0, command.data(), command.size());
  quiet.unit.tick(kSecond);
  EXPECT_TRUE(quiet.out.empty());
  // Turning replies off silences the unit but does not stop it from obeying: the turret still
  // reaches pitch 100.
  EXPECT_EQ(quiet.unit.state().pitch, 100);
  Driven strict(silent());
  // The checksum holds here and only byte 12 is wrong, which shows that a departure from the
  // format is enough to refuse both the answer and the movement.
  const Bytes stray = changed(setAngle(100, 100), 12, 1);
  strict.unit.host(0, stray.data(), stray.size());
  strict.unit.tick(kSecond);
  EXPECT_TRUE(strict.out.empty());
  EXPECT_EQ(strict.unit.state().pitch, 0);
  ASSERT_EQ(strict.events.size(), 1u);
  EXPECT_NE(strict.events[0].find("\"valid\":false,\"faults\":[\"byte 12 not zero\"]"),
            std::string::npos)
      << strict.events[0];
}

// Target frame 3 of the pattern ends in 0xEE; a reply right after it would
// read EE EE 19 to a host's reply decoder, which starts again at the second
// 0xEE and loses it. Every frame sent reaches the host.
TEST(StandIn, AReplyAfterASumOfEEStillReachesTheHost) {
  qel::UnitOptions options;
  options.stateHz = 0;
  options.targetHz = 10;
  Driven run(options);
  run.unit.tick(kSecond * 3 / 10);
  // At 10 Hz the frames at 0, 100, 200 and 300 ms are due, so the last one sent is number 3. The
  // assertion below confirms that it does end in 0xEE, without which the test would prove nothing.
  ASSERT_EQ(run.unit.sent(qel::Sent::kTarget), 4u);
  ASSERT_EQ(run.out.back(), NORVAK_QEL_UNIT_SYNC);
  const Bytes command = zoomUp(5);
  run.unit.host(kSecond * 3 / 10, command.data(), command.size());
  run.unit.tick(kSecond * 3 / 10);
  const norvak_qel_counts counts = unitCounts(run.out);
  EXPECT_EQ(counts.target, 4u);
  EXPECT_EQ(counts.reply, 1u);
  // One unframed byte is the price: something other than a frame stands on the line, while all
  // five frames are still decoded.
  EXPECT_EQ(counts.unframed, 1u);
}

// The unit sleeps until nextDue(): it must name the next frame of either
// schedule, a reply waiting to go out, and never a kind that is off.
TEST(StandIn, NextDueIsTheNextThingTickDoes) {
  qel::UnitOptions options;
  options.stateHz = 100;
  options.targetHz = 30;
  Driven run(options);
  // Both schedules have their frame 0 at time 0, so there is work before the first tick.
  EXPECT_EQ(run.unit.nextDue(), 0);
  run.unit.tick(0);
  EXPECT_EQ(run.unit.nextDue(), kSecond / 100);
  run.unit.tick(kSecond / 100);
  EXPECT_EQ(run.unit.nextDue(), kSecond / 50);
  run.unit.tick(kSecond / 50);
  // State frame 3 at 30 ms and target frame 1 at 33.3 ms.
  EXPECT_EQ(run.unit.nextDue(), kSecond * 3 / 100);
  run.unit.tick(kSecond * 3 / 100);
  EXPECT_EQ(run.unit.nextDue(), kSecond / 30);
  // A reply is due at once, and gone at the next tick.
  const Bytes command = zoomUp(5);
  run.unit.host(kSecond / 30 - 1000, command.data(), command.size());
  // Zero lies in the past by now and so means do not wait. After the tick has sent the reply, the
  // target frame due 1000 ns later is next again.
  EXPECT_EQ(run.unit.nextDue(), 0);
  run.unit.tick(kSecond / 30 - 1000);
  EXPECT_EQ(run.unit.nextDue(), kSecond / 30);

  Driven silentRun(silent());
  // With both rates at 0 and no reply waiting there is nothing to wake for, which shows as the
  // largest time there is.
  EXPECT_EQ(silentRun.unit.nextDue(), INT64_MAX);
  silentRun.unit.tick(kSecond);
  EXPECT_EQ(silentRun.unit.nextDue(), INT64_MAX);
}

// --- Network messages from the host ---------------------------------------------

struct MessageCase {
  const char *name;
  // Each read of the host's line: a datagram each, or pieces of one stream
  // of network messages.
  std::vector<Bytes> reads;
  // Chooses both the way in and the decoder: datagrams go through hostDatagram, stream pieces
  // through host with a framer that looks for network messages.
  bool datagrams;
  // What each event says, in order, found in its line.
  std::vector<std::string> events;
  unsigned long long valid, invalid, netMessages, strayBytes;
  // Everything the unit writes, compared byte for byte, so an empty value means that it must stay
  // silent.
  Bytes replies;
  // Pitch one second on: only a carried valid command moves the turret.
  int32_t pitch;
  // GoogleTest finds this through the argument's type and prints the case by name in place of a
  // dump of its bytes.
  friend void PrintTo(const MessageCase &c, std::ostream *os) { *os << c.name; }
};

class HostMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(HostMessages, AreHeldToTheirRulesCountedAndAnswered) {
  const MessageCase &c = GetParam();
  Driven run(silent(), c.datagrams ? NORVAK_QEL_STREAM_COMMAND : NORVAK_QEL_STREAM_NET_MESSAGE);
  for (const Bytes &read : c.reads) {
    if (c.datagrams) {
      run.unit.hostDatagram(0, read.data(), read.size());
    } else {
      run.unit.host(0, read.data(), read.size());
    }
  }
  // Needed before the checks: it sends the answers and gives the turret its second to move. finish
  // then reports what is still incomplete, which the stray counts rely on.
  run.unit.tick(kSecond);
  run.unit.finish(kSecond);
  // Ends the test on a mismatch, since the loop below indexes both lists by the same number.
  ASSERT_EQ(run.events.size(), c.events.size());
  for (size_t i = 0; i < c.events.size(); ++i) {
    EXPECT_NE(run.events[i].find(c.events[i]), std::string::npos) << run.events[i];
  }
  EXPECT_EQ(run.unit.received().valid, c.valid);
  EXPECT_EQ(run.unit.received().invalid, c.invalid);
  EXPECT_EQ(run.unit.received().netMessages, c.netMessages);
  EXPECT_EQ(run.unit.received().strayBytes, c.strayBytes);
  EXPECT_EQ(hex(run.out), hex(c.replies));
  EXPECT_EQ(run.unit.state().pitch, c.pitch);
  EXPECT_NE(run.unit.summary().find("\"net_messages\":" + std::to_string(c.netMessages)),
            std::string::npos);
}

// A message is three bytes of header, the payload and a sum, so a 16-byte command makes 20 bytes.
// In the second one both sums hold, and just byte 12 of the carried command departs from the
// format.
const Bytes kCarried = message(setAngle(100, 0));
const Bytes kStrayCarried = message(changed(setAngle(100, 0), 12, 1));

// A message around a command counts once as valid and once as a message, and is answered as the
// command itself would be. Other payloads are valid but get no answer, and a faulty command makes
// its message invalid, though it still counts as a message. The 20 bytes cut into 9 and 11 are all
// stray as two datagrams, yet form one message when read as a stream. Seven bytes with a bad sum
// are stray and invalid, and count as no message.
INSTANTIATE_TEST_SUITE_P(
    StandIn, HostMessages,
    ::testing::Values(
        MessageCase{"CarriedCommand",
                    {kCarried},
                    true,
                    {"\"command\":\"net\",\"args\":[\"" + lowerHex(setAngle(100, 0)) +
                     "\"],\"carries\":\"set-angle 100 0\",\"valid\":true,\"faults\":[]"},
                    1,
                    0,
                    1,
                    0,
                    qel::replyFrame(0x26, {}, 0),
                    100},
        MessageCase{"OtherPayloadMovesNothing",
                    {message({1, 2, 3}), message({})},
                    true,
                    {"\"bytes\":\"eb900301020306\",\"command\":\"net\",\"args\":[\"010203\"],"
                     "\"valid\":true,\"faults\":[]}",
                     "\"bytes\":\"eb900000\",\"command\":\"net\",\"args\":[\"\"],\"valid\":true"},
                    2,
                    0,
                    2,
                    0,
                    {},
                    0},
        MessageCase{"CarriedCommandDeparts",
                    {kStrayCarried},
                    true,
                    {"\"carries\":\"set-angle 100 0\",\"valid\":false,\"faults\":[\"byte 12 not "
                     "zero\"]"},
                    0,
                    1,
                    1,
                    0,
                    {},
                    0},
        MessageCase{"BadSum",
                    {badSum(message({1, 2, 3}))},
                    true,
                    {"\"command\":null,\"args\":[],\"length\":7,\"valid\":false,\"faults\":[\"bad "
                     "checksum\"]"},
                    0,
                    1,
                    0,
                    7,
                    {},
                    0},
        // The datagram rule reads commands as commands, and a datagram never
        // completes a frame of the next one.
        MessageCase{"DatagramOfCommands",
                    {concat({setAngle(100, 0), zoomUp(5)})},
                    true,
                    {"\"command\":\"set-angle\"", "\"command\":\"zoom-up\""},
                    2,
                    0,
                    0,
                    0,
                    concat({qel::replyFrame(0x26, {}, 0), qel::replyFrame(0x25, {}, 0)}),
                    100},
        MessageCase{"NeverAcrossDatagrams",
                    {Bytes(kCarried.begin(), kCarried.begin() + 9),
                     Bytes(kCarried.begin() + 9, kCarried.end())},
                    true,
                    {"\"length\":9,", "\"length\":11,"},
                    0,
                    0,
                    0,
                    20,
                    {},
                    0},
        MessageCase{
            "StreamOfMessages",
            {Bytes(kCarried.begin(), kCarried.begin() + 9),
             concat({Bytes(kCarried.begin() + 9, kCarried.end()), {0x55}})},
            false,
            {"\"carries\":\"set-angle 100 0\",\"valid\":true", "\"bytes\":\"55\",\"command\":null"},
            1,
            0,
            1,
            1,
            qel::replyFrame(0x26, {}, 0),
            100}),
    CaseName());

TEST(StandIn, SendsTelemetryAtItsRates) {
  Driven run(qel::UnitOptions{});
  // The step of 33333333 ns is longer than the 20 ms between state frames, so some ticks have to
  // send more than one.
  for (int64_t t = 0; t <= 10 * kSecond; t += kSecond / 30) {
    run.unit.tick(t);
  }
  // The loop's last step lands on 9999999900 ns, 100 ns short of ten seconds, so this tick is
  // needed for the frames due exactly then: 501 at 50 Hz and 101 at 10 Hz.
  run.unit.tick(10 * kSecond);
  const norvak_qel_counts counts = unitCounts(run.out);
  EXPECT_EQ(counts.state, 501u);
  EXPECT_EQ(counts.target, 101u);
  EXPECT_EQ(counts.unframed, 0u);
  // Nobody listened for a while: nothing of that time is sent.
  run.unit.skipTo(20 * kSecond);
  run.unit.tick(20 * kSecond + kSecond / 2);
  EXPECT_EQ(run.unit.sent(qel::Sent::kState), 526u);
}

// The counts a host's test compares with its own: what a sound decoder
// finds in everything written is exactly the summary's sent less what was
// injected, whatever the faults.
TEST(StandIn, SummaryCountsMatchWhatAHostDecodes) {
  qel::UnitOptions options;
  options.stateHz = 100;
  options.targetHz = 30;
  options.faults = faultsOf(0.1, 0.1, 0.1, 0.1);
  options.faults.split = true;
  options.faults.stallMs = 200;
  Driven run(options);
  const Bytes command = turn(10, 10);
  for (int64_t t = 0; t <= 20 * kSecond; t += kSecond / 100) {
    // Every tenth step from 0 to 20 s inclusive, which makes 201 commands.
    if (t % (kSecond / 10) == 0) {
      run.unit.host(t, command.data(), command.size());
    }
    run.unit.tick(t);
  }
  // Jumps ten seconds ahead in one tick, so the unit has to catch up on 1000 state frames at once.
  // At 100 Hz that brings the count from 2001 to 3001.
  run.unit.tick(30 * kSecond);
  run.unit.finish(30 * kSecond);
  const norvak_qel_counts counts = unitCounts(run.out);
  const qel::Injected &injected = run.unit.injected();
  const auto sent = [&](qel::Sent kind) { return run.unit.sent(kind); };
  const auto corrupt = [&](qel::Sent kind) { return injected.corrupt[static_cast<size_t>(kind)]; };
  const auto dropped = [&](qel::Sent kind) { return injected.drop[static_cast<size_t>(kind)]; };
  // Sent counts what was really written, with corrupted frames included and dropped ones left out,
  // so the sound frames are sent less corrupt.
  EXPECT_EQ(counts.state, sent(qel::Sent::kState) - corrupt(qel::Sent::kState));
  EXPECT_EQ(counts.bad_state, corrupt(qel::Sent::kState));
  EXPECT_EQ(counts.target, sent(qel::Sent::kTarget) - corrupt(qel::Sent::kTarget));
  EXPECT_EQ(counts.reply, sent(qel::Sent::kReply) - corrupt(qel::Sent::kReply));
  EXPECT_EQ(counts.bad_reply, corrupt(qel::Sent::kReply));
  EXPECT_EQ(counts.long_replies, sent(qel::Sent::kLongReply));
  // Each of the 201 commands leads to one reply, ordinary or long, sent or dropped. The four
  // counts must therefore add up to the number of commands.
  EXPECT_EQ(sent(qel::Sent::kReply) + sent(qel::Sent::kLongReply) + dropped(qel::Sent::kReply) +
                dropped(qel::Sent::kLongReply),
            201u);
  EXPECT_EQ(sent(qel::Sent::kState) + dropped(qel::Sent::kState), 3001u);
  // Guards the equalities above: had a fault never struck, they would hold trivially and say
  // nothing about it.
  for (uint64_t fault : {dropped(qel::Sent::kState), corrupt(qel::Sent::kTarget), injected.noise,
                         injected.longReplies, injected.stall}) {
    EXPECT_GT(fault, 0u);
  }
  // A line that is split takes more than one write, so the writes must outnumber the splits.
  EXPECT_GT(run.writes, injected.split);
  EXPECT_NE(run.unit.summary().find(
                "\"received\":{\"valid\":201,\"invalid\":0,\"stray_bytes\":0,\"net_messages\":0}"),
            std::string::npos)
      << run.unit.summary();
}

}  // namespace
