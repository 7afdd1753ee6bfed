// SPDX-License-Identifier: MIT
// Every encoder with arguments the input chooses: an accepted call must build
// the model's frame, a rejected one must leave a canary buffer as it was, and
// no call may write past the frame's documented size. Any 16 bytes read back
// through the command description must name a call that the model rebuilds
// them with, but for the departures it lists, reading no byte past the frame
// and writing no byte past the description.
#include "fuzz_support.h"
#include "norvak_qel_common.h"
#include "norvak_qel_stream.h"
#include "reference_model.h"

namespace {

// Runs one of four checks on each input, each comparing the library with the reference model:
// frame encoders, network messages, command descriptions or the checksum. A check draws its
// arguments from the fuzzer's bytes, hands the library heap copies of exactly the needed size, and
// has the model work out the same answer in a plain buffer. The encoder and description checks
// repeat until the input is used up, so one input can cover many calls. Nothing is kept between
// rounds.
constexpr uint8_t kCanary = 0xA5;

// The whole block is compared in both outcomes, so a refused call that wrote even one byte fails.
// Callers whose encoder returns nothing pass 1 for both results and so always compare with
// modelFrame.
void checkFrame(int got, int expected, const uint8_t *canary, ExactBlock &frame,
                const uint8_t *modelFrame) {
  require(got == expected, "accepted or rejected");
  require(frame.equals(expected == 1 ? modelFrame : canary), "frame bytes");
}

void fuzzFrameEncoder(FuzzedDataProvider &input) {
  uint8_t canary[NORVAK_QEL_FRAME_SIZE];
  memset(canary, kCanary, sizeof canary);
  ExactBlock frame(canary, sizeof canary);
  uint8_t modelFrame[NORVAK_QEL_FRAME_SIZE];
  // The model's buffer starts from the same canary. Whatever the model leaves unwritten must then
  // be unwritten by the library too, which also covers the cases below that ignore the model's
  // result.
  memcpy(modelFrame, canary, sizeof modelFrame);
  // All arguments are drawn before the encoder is picked, so a round uses the same number of bytes
  // whichever case runs. Once the input is exhausted, each draw yields the lowest value of its
  // range.
  const auto a = input.ConsumeIntegral<int16_t>();
  const auto b = input.ConsumeIntegral<int16_t>();
  const auto index = input.ConsumeIntegral<int>();
  const auto other = input.ConsumeIntegral<int>();
  const auto byte = input.ConsumeIntegral<uint8_t>();
  int got = 1;
  int expected = 1;
  switch (input.ConsumeIntegralInRange<int>(0, 10)) {
    case 0:
      norvak_qelCmd(frame.data(), byte);
      model::encodeCode(modelFrame, byte);
      break;
    case 1:
      norvak_qelCmdConst(frame.data(), index);
      model::encodeCode(modelFrame, model::commandCode(index));
      break;
    case 2:
      norvak_qelZoomUp(frame.data(), byte);
      model::encodeZoomUp(modelFrame, byte);
      break;
    case 3:
      norvak_qelZoomDown(frame.data(), byte);
      model::encodeZoomDown(modelFrame, byte);
      break;
    case 4:
      norvak_qelZoomStop(frame.data());
      model::encodeZoom(modelFrame, 0);
      break;
    case 5:
      norvak_qelTurnStop(frame.data());
      model::encodeCode(modelFrame, 0x24);
      break;
    case 6:
      got = norvak_qelTurn(frame.data(), a, b);
      expected = model::encodeTurn(modelFrame, a, b);
      break;
    case 7:
      got = norvak_qelSetAngle(frame.data(), a, b);
      expected = model::encodeSetAngle(modelFrame, a, b);
      break;
    case 8:
      got = norvak_qelTrackPoint(frame.data(), a, b);
      expected = model::encodeTrackPoint(modelFrame, a, b);
      break;
    case 9:
      got = norvak_qelGyroDriftCtrl(frame.data(), a);
      expected = model::encodeGyroDrift(modelFrame, a);
      break;
    default:
      norvak_qelSwitchVideo(frame.data(), index, other);
      model::encodeSwitchVideo(modelFrame, index, other);
      break;
  }
  checkFrame(got, expected, canary, frame, modelFrame);
}

void fuzzNetMessage(FuzzedDataProvider &input) {
  // The requested length is at most 255, and fewer bytes come back when the input is short, so the
  // uint8_t cast below loses nothing.
  const std::vector<uint8_t> payload =
      input.ConsumeBytes<uint8_t>(input.ConsumeIntegral<uint8_t>());
  const auto len = static_cast<uint8_t>(payload.size());
  ExactBlock source(payload.data(), payload.size());
  std::vector<uint8_t> canary(NORVAK_QEL_NET_MESSAGE_SIZE(payload.size()), kCanary);
  ExactBlock out(canary.data(), canary.size());
  // Filled with zeros while the library's buffer holds 0xA5, so a byte that neither side writes
  // shows up as a mismatch.
  std::vector<uint8_t> expected(canary.size());
  qel_msgNetSendPre(out.data(), source.data(), len);
  model::encodeNetMessage(expected.data(), payload.data(), len);
  require(out.equals(expected.data()), "network message");
}

// The model's frame for a description's call; false when the model refuses
// its arguments.
bool rebuild(const norvak_qel_command &c, uint8_t *frame) {
  const int a = c.args[0];
  const int b = c.args[1];
  switch (c.encoder) {
    case NORVAK_QEL_ENCODER_CMD:
      return c.arg_count == 1 && a == c.code && model::encodeCode(frame, c.code) == 1;
    case NORVAK_QEL_ENCODER_ZOOM_UP:
      // The range is checked before the cast, which would otherwise wrap: 261 would pass as 5.
      return c.arg_count == 1 && a >= 1 && a <= 255 &&
             model::encodeZoomUp(frame, static_cast<uint8_t>(a)) == 1;
    case NORVAK_QEL_ENCODER_ZOOM_DOWN:
      return c.arg_count == 1 && a >= 1 && a <= 255 &&
             model::encodeZoomDown(frame, static_cast<uint8_t>(a)) == 1;
    case NORVAK_QEL_ENCODER_ZOOM_STOP:
      return c.arg_count == 0 && model::encodeZoom(frame, 0) == 1;
    case NORVAK_QEL_ENCODER_TURN_STOP:
      return c.arg_count == 0 && model::encodeCode(frame, 0x24) == 1;
    case NORVAK_QEL_ENCODER_TURN:
      return c.arg_count == 2 && model::encodeTurn(frame, a, b) == 1;
    case NORVAK_QEL_ENCODER_SET_ANGLE:
      return c.arg_count == 2 && model::encodeSetAngle(frame, a, b) == 1;
    case NORVAK_QEL_ENCODER_TRACK_POINT:
      return c.arg_count == 2 && model::encodeTrackPoint(frame, a, b) == 1;
    case NORVAK_QEL_ENCODER_GYRO_DRIFT:
      return c.arg_count == 1 && model::encodeGyroDrift(frame, a) == 1;
    case NORVAK_QEL_ENCODER_SWITCH_VIDEO:
      // Table indexes 0 to 4 are the channels 0 to 4.
      return c.arg_count == 2 && a >= 0 && a <= 4 && b >= 0 && b <= 4 &&
             model::encodeSwitchVideo(frame, a, b) == 1;
    // An encoder value outside the list counts as a refusal, which fails the caller's check.
    default:
      return false;
  }
}

void fuzzDescription(FuzzedDataProvider &input) {
  std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(NORVAK_QEL_FRAME_SIZE);
  // The last round may get fewer bytes than a frame; zeros fill the rest.
  bytes.resize(NORVAK_QEL_FRAME_SIZE);
  ExactBlock frame(bytes.data(), bytes.size());
  norvak_qel_command canary;
  // A field the library forgets to set keeps the canary pattern instead of a plausible zero.
  memset(&canary, kCanary, sizeof canary);
  ExactBlock out(reinterpret_cast<const uint8_t *>(&canary), sizeof canary);
  const int exact =
      norvak_qelCommandDescribe(frame.data(), reinterpret_cast<norvak_qel_command *>(out.data()));
  require(frame.equals(bytes.data()), "the description wrote to its frame");
  norvak_qel_command c;
  out.copyTo(reinterpret_cast<uint8_t *>(&c));
  require(exact == (c.departures == 0 ? 1 : 0), "exact only without departures");
  require(c.code == bytes[2], "the code is byte 2");
  const bool sync = bytes[0] != NORVAK_QEL_HOST_SYNC0 || bytes[1] != NORVAK_QEL_HOST_SYNC1;
  require(((c.departures & NORVAK_QEL_DEPARTS_SYNC) != 0) == sync, "the sync departure");
  require(((c.departures & NORVAK_QEL_DEPARTS_CHECKSUM) != 0) ==
              (bytes[15] != model::add8(bytes.data(), 15)),
          "the checksum departure");
  require(((c.departures & NORVAK_QEL_DEPARTS_STRAY_BYTES) != 0) == (c.stray != 0),
          "the stray departure names its bytes");
  int index = -1;
  // Counting down lets the lowest match win: if entries 3 and 7 share the code, 7 is stored first
  // and then replaced by 3. With no match the index stays -1.
  for (int i = NORVAK_QEL_COMMAND_COUNT - 1; i >= 0; --i) {
    index = model::commandCode(i) == c.code ? i : index;
  }
  require(c.index == index, "the lowest table index of the code");
  for (int i = 0; i < NORVAK_QEL_FRAME_SIZE; ++i) {
    // Bit i of the mask stands for byte i, so 0x30 names bytes 4 and 5. A bit for the sync, code
    // or checksum byte fails.
    const bool stray = ((c.stray >> i) & 1u) != 0;
    require(!stray || (i >= 3 && i <= 14 && bytes[static_cast<size_t>(i)] != 0),
            "a stray byte is a parameter byte that is not zero");
  }
  // Out-of-range arguments may be ones the model refuses, so there is no frame to compare.
  if ((c.departures & NORVAK_QEL_DEPARTS_RANGE) != 0) {
    return;
  }
  // In range, the call rebuilds the frame but for its sync, checksum and
  // stray bytes, which it leaves zero.
  uint8_t built[NORVAK_QEL_FRAME_SIZE];
  require(rebuild(c, built), "the model refuses a call in range");
  // Bytes 0, 1 and 15 are skipped because their departures were checked above. If byte 7 is 0x11
  // and marked stray, the rebuilt byte must be 0; unmarked, it must be 0x11.
  for (int i = 2; i < 15; ++i) {
    const bool stray = ((c.stray >> i) & 1u) != 0;
    require(built[i] == (stray ? 0 : bytes[static_cast<size_t>(i)]), "the call rebuilds the frame");
  }
}

void fuzzChecksum(FuzzedDataProvider &input) {
  const std::vector<uint8_t> bytes = input.ConsumeRemainingBytes<uint8_t>();
  ExactBlock block(bytes.data(), bytes.size());
  // The length parameter has 16 bits, so longer input is capped; a bare cast would turn 0x10000
  // into 0.
  const auto len = static_cast<uint16_t>(bytes.size() > 0xFFFF ? 0xFFFF : bytes.size());
  require(norvak_ADD8(block.data(), len) == model::add8(bytes.data(), len), "checksum");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  // Values 3 to 6 all reach the frame encoders, giving them four of the seven choices.
  switch (input.ConsumeIntegralInRange<int>(0, 6)) {
    case 0:
      fuzzNetMessage(input);
      break;
    case 1:
      fuzzChecksum(input);
      break;
    case 2:
      // Ends because a round takes at least one byte while any remain.
      while (input.remaining_bytes() > 0) {
        fuzzDescription(input);
      }
      break;
    default:
      while (input.remaining_bytes() > 0) {
        fuzzFrameEncoder(input);
      }
      break;
  }
  return 0;
}
