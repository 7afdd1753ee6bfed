/* SPDX-License-Identifier: MIT */
/* A host linked the MSVC way: compiled for the MSVC ABI and linked by
 * lld-link against the MSVC import libraries of both DLLs alone, so that the
 * loader binds the DLLs at start-up. It uses no C runtime (there is no MSVC one to link
 * here): its own entry point, its own byte loops, and kernel32's ExitProcess
 * to report the line of the first check that failed, 0 when all held. */
#include "golden_frames.h"
#include "norvak_qel_common.h"
#include "norvak_qel_stream.h"

__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

static unsigned int firstFailure = 0;

#define CHECK(condition)                     \
  do {                                       \
    if (!(condition) && firstFailure == 0) { \
      firstFailure = (unsigned int)__LINE__; \
    }                                        \
  } while (0)

static int same(const uint8_t *a, const uint8_t *b, unsigned n) {
  unsigned i;
  for (i = 0; i < n; ++i) {
    if (a[i] != b[i]) {
      return 0;
    }
  }
  return 1;
}

static void copy(uint8_t *to, const uint8_t *from, unsigned n) {
  unsigned i;
  for (i = 0; i < n; ++i) {
    to[i] = from[i];
  }
}

static void fill(uint8_t *a, uint8_t value, unsigned n) {
  unsigned i;
  for (i = 0; i < n; ++i) {
    a[i] = value;
  }
}

static const uint8_t payload[3] = {1, 2, 3};

/* Static storage, so that no initialisation needs a memset of the runtime. */
static uint8_t frame[NORVAK_QEL_FRAME_SIZE];
static uint8_t net[NORVAK_QEL_NET_MESSAGE_SIZE(3)];
static uint8_t stream[1 + 2 * NORVAK_QEL_RECORD_SIZE + sizeof golden_reply_33_010203];
static uint8_t state[NORVAK_QEL_RECORD_SIZE];
static uint8_t target[NORVAK_QEL_RECORD_SIZE];
static uint8_t combinedState[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_STATE};
static uint8_t combinedTarget[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_TARGET};
static uint8_t replyOut[NORVAK_QEL_REPLY_BUFFER_SIZE];

static void checkEncoders(void) {
  CHECK(isLittleEndain() == 1);
  CHECK(norvak_ADD8(payload, 3) == 6);
  CHECK(norvak_qelSetAngle(frame, 9000, -18000) == 1);
  CHECK(same(frame, golden_set_angle_9000_m18000, sizeof frame));
  fill(frame, 0xAA, sizeof frame);
  CHECK(norvak_qelSetAngle(frame, 9001, 0) == 0);
  CHECK(frame[0] == 0xAA && frame[15] == 0xAA);
  norvak_qelCmdConst(frame, 7);
  CHECK(same(frame, golden_cmd_const_7, sizeof frame));
  qel_msgNetSendPre(net, payload, 3);
  CHECK(same(net, golden_net_message_010203, sizeof net));
}

/* Line noise, a state frame, a target frame and a reply, fed to every
 * decoder in chunks of 5 bytes, as a link might deliver them. */
static void checkDecoders(void) {
  unsigned i;
  int states = 0;
  int targets = 0;
  int kinds = 0;
  int replies = 0;
  uint8_t *const stateFrame = stream + 1;
  uint8_t *const targetFrame = stream + 1 + NORVAK_QEL_RECORD_SIZE;

  stream[0] = 0x5A;
  copy(stateFrame, golden_state_zero_data, NORVAK_QEL_RECORD_SIZE);
  copy(targetFrame, golden_target_zero_data, NORVAK_QEL_RECORD_SIZE);
  copy(stream + 1 + 2 * NORVAK_QEL_RECORD_SIZE, golden_reply_33_010203,
       sizeof golden_reply_33_010203);
  for (i = 0; i < sizeof stream; i += 5) {
    const uint8_t len = (uint8_t)(sizeof stream - i < 5 ? sizeof stream - i : 5);
    states += norvak_qelMsgDecodeState(state, stream + i, len);
    targets += norvak_qelMsgDecodeTarget(target, stream + i, len);
    kinds |= norvak_qelMsgDecodeStateAndTarget(combinedState, combinedTarget, stream + i, len);
    replies += norvak_qelMsgDecodeCmdReply(replyOut, stream + i, len);
  }
  CHECK(states == 1 && same(state, stateFrame, NORVAK_QEL_RECORD_SIZE));
  CHECK(targets == 1 && same(target, targetFrame, NORVAK_QEL_RECORD_SIZE));
  CHECK(kinds == (NORVAK_QEL_GOT_STATE | NORVAK_QEL_GOT_TARGET));
  CHECK(same(combinedState, stateFrame, NORVAK_QEL_RECORD_SIZE));
  CHECK(same(combinedTarget, targetFrame, NORVAK_QEL_RECORD_SIZE));
  CHECK(replies == 1 && same(replyOut, golden_reply_33_010203, sizeof golden_reply_33_010203));
}

/* The bytes checkDecoders fed, through one stream of every kind in chunks of
 * 5 bytes: the noise byte, then the three frames at their offsets. A fourth
 * slot takes any frame too many. */
static norvak_qel_stream telemetry;
static norvak_qel_frame found[4];
static norvak_qel_counts counts;

static void checkStream(void) {
  static const uint8_t kinds[3] = {NORVAK_QEL_KIND_STATE, NORVAK_QEL_KIND_TARGET,
                                   NORVAK_QEL_KIND_REPLY};
  static const uint64_t offsets[3] = {1, 1 + NORVAK_QEL_RECORD_SIZE,
                                      1 + 2 * NORVAK_QEL_RECORD_SIZE};
  unsigned i;
  unsigned n = 0;

  CHECK(norvak_qelStreamSize() <= sizeof telemetry);
  CHECK(norvak_qelStreamInit(&telemetry, NORVAK_QEL_STREAM_STATE | NORVAK_QEL_STREAM_TARGET |
                                             NORVAK_QEL_STREAM_REPLY) == 1);
  for (i = 0; i < sizeof stream; i += 5) {
    const size_t len = sizeof stream - i < 5 ? sizeof stream - i : 5;
    size_t at = 0;
    for (;;) {
      norvak_qel_frame *const slot = &found[n < 3 ? n : 3];
      at += norvak_qelStreamFeed(&telemetry, stream + i + at, len - at, slot);
      if (slot->length == 0) {
        break;
      }
      ++n;
    }
  }
  CHECK(n == 3);
  for (i = 0; i < 3; ++i) {
    CHECK(found[i].kind == kinds[i] && found[i].offset == offsets[i]);
  }
  CHECK(same(found[0].data, stream + 1, NORVAK_QEL_RECORD_SIZE));
  CHECK(same(found[2].data, golden_reply_33_010203, sizeof golden_reply_33_010203));
  norvak_qelStreamCounts(&telemetry, &counts);
  CHECK(counts.bytes == sizeof stream && counts.state == 1 && counts.target == 1 &&
        counts.reply == 1 && counts.unframed == 1);
}

void host_main(void) {
  checkEncoders();
  checkDecoders();
  checkStream();
  ExitProcess(firstFailure);
}
