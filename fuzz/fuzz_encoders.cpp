// SPDX-License-Identifier: MIT
// Every encoder with arguments the input chooses: an accepted call must build
// the model's frame, a rejected one must leave a canary buffer as it was, and
// no call may write past the frame's documented size.
#include "fuzz_support.h"
#include "norvak_qel_common.h"
#include "reference_model.h"

namespace {

// Checks each command encoder, the network message builder and the checksum against the reference
// model, using arguments drawn from the fuzz input. The entry point lets the first draw pick the
// group; frame encoders are then run repeatedly on fresh buffers, the other two once. Library
// output goes into exact-size heap blocks, model output into separate buffers, and a mismatch
// aborts through require. No state passes from one call to the next.
constexpr uint8_t kCanary = 0xA5;

void checkFrame(int got, int expected, const uint8_t *canary, ExactBlock &frame,
                const uint8_t *modelFrame) {
  require(got == expected, "accepted or rejected");
  // On rejection the model's buffer is ignored and the untouched canary is the expected content.
  require(frame.equals(expected == 1 ? modelFrame : canary), "frame bytes");
}

void fuzzFrameEncoder(FuzzedDataProvider &input) {
  uint8_t canary[NORVAK_QEL_FRAME_SIZE];
  memset(canary, kCanary, sizeof canary);
  ExactBlock frame(canary, sizeof canary);
  uint8_t modelFrame[NORVAK_QEL_FRAME_SIZE];
  memcpy(modelFrame, canary, sizeof modelFrame);
  // All arguments are drawn before the encoder is chosen, so a full round takes 14 bytes whichever
  // case runs. When the input runs out, a draw gives its range's minimum, so the selector becomes
  // 0.
  const auto a = input.ConsumeIntegral<int16_t>();
  const auto b = input.ConsumeIntegral<int16_t>();
  const auto index = input.ConsumeIntegral<int>();
  const auto other = input.ConsumeIntegral<int>();
  const auto byte = input.ConsumeIntegral<uint8_t>();
  // Encoders that return nothing leave both at 1, so their frames are always compared with the
  // model's.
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
  const std::vector<uint8_t> payload =
      input.ConsumeBytes<uint8_t>(input.ConsumeIntegral<uint8_t>());
  // Taken from the payload, since ConsumeBytes may return fewer bytes than asked; at most 255, so
  // the cast loses nothing.
  const auto len = static_cast<uint8_t>(payload.size());
  ExactBlock source(payload.data(), payload.size());
  std::vector<uint8_t> canary(NORVAK_QEL_NET_MESSAGE_SIZE(payload.size()), kCanary);
  ExactBlock out(canary.data(), canary.size());
  // Zero-filled while the output starts as canary bytes, so a byte that neither side writes shows
  // up as a difference.
  std::vector<uint8_t> expected(canary.size());
  qel_msgNetSendPre(out.data(), source.data(), len);
  model::encodeNetMessage(expected.data(), payload.data(), len);
  require(out.equals(expected.data()), "network message");
}

void fuzzChecksum(FuzzedDataProvider &input) {
  const std::vector<uint8_t> bytes = input.ConsumeRemainingBytes<uint8_t>();
  ExactBlock block(bytes.data(), bytes.size());
  // Clamped because a plain cast would wrap: 65536 bytes would become length 0.
  const auto len = static_cast<uint16_t>(bytes.size() > 0xFFFF ? 0xFFFF : bytes.size());
  require(norvak_ADD8(block.data(), len) == model::add8(bytes.data(), len), "checksum");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  switch (input.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
      fuzzNetMessage(input);
      break;
    case 1:
      fuzzChecksum(input);
      break;
    // Values 2 to 5 land here, giving the frame encoders four of the six draws.
    default:
      // Ends because each round consumes at least one byte.
      while (input.remaining_bytes() > 0) {
        fuzzFrameEncoder(input);
      }
      break;
  }
  return 0;
}
