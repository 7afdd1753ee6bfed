/* SPDX-License-Identifier: MIT */
/* A C99 host: the public header must compile as strict C99 and the library
 * must be usable from C through it. */
#include <stdio.h>
#include <string.h>

#include "golden_frames.h"
#include "norvak_qel_common.h"

/* Calls the library from plain C and compares what it returns and writes with golden frames and
   known values. The checks run straight through main; a mismatch prints a FAIL line and raises the
   shared count without stopping the run, so later checks still report. The count then decides the
   exit status. */
static int failures = 0;

/* A mismatch counts once however many bytes differ, and only the bytes received are printed. */
static void expectBytes(const char *what, const uint8_t *got, const uint8_t *want, size_t len) {
  if (memcmp(got, want, len) != 0) {
    size_t i;
    printf("FAIL %s:", what);
    for (i = 0; i < len; ++i) {
      printf(" %02X", got[i]);
    }
    printf("\n");
    ++failures;
  }
}

static void expectInt(const char *what, int got, int want) {
  if (got != want) {
    printf("FAIL %s: %d, expected %d\n", what, got, want);
    ++failures;
  }
}

int main(void) {
  static const uint8_t payload[3] = {1, 2, 3};
  uint8_t frame[NORVAK_QEL_FRAME_SIZE];
  uint8_t untouched[NORVAK_QEL_FRAME_SIZE];
  uint8_t net[NORVAK_QEL_NET_MESSAGE_SIZE(3)];
  uint8_t stream[2 * NORVAK_QEL_RECORD_SIZE];
  /* The combined decoder takes each checksum with the kind byte held in the caller's record, so
     byte 1 must be set before the call. */
  uint8_t state[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_STATE};
  uint8_t target[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_TARGET};
  uint8_t replyOut[NORVAK_QEL_REPLY_BUFFER_SIZE];

  expectInt("set angle", norvak_qelSetAngle(frame, 9000, -18000), 1);
  expectBytes("set angle", frame, golden_set_angle_9000_m18000, sizeof frame);
  /* The 0xAA filler makes any changed byte show: 9001 is one past the 9000 accepted above, and the
     refused call must leave the frame alone. */
  memset(untouched, 0xAA, sizeof untouched);
  memcpy(frame, untouched, sizeof frame);
  expectInt("rejected angle", norvak_qelSetAngle(frame, 9001, 0), 0);
  expectBytes("rejected angle", frame, untouched, sizeof frame);

  qel_msgNetSendPre(net, payload, 3);
  expectBytes("net message", net, golden_net_message_010203, sizeof net);

  memcpy(stream, golden_state_zero_data, NORVAK_QEL_RECORD_SIZE);
  memcpy(stream + NORVAK_QEL_RECORD_SIZE, golden_target_zero_data, NORVAK_QEL_RECORD_SIZE);
  /* Both frames arrive in one call, so the result must carry both bits. */
  expectInt("combined", norvak_qelMsgDecodeStateAndTarget(state, target, stream, sizeof stream),
            NORVAK_QEL_GOT_STATE | NORVAK_QEL_GOT_TARGET);
  expectBytes("state record", state, stream, NORVAK_QEL_RECORD_SIZE);
  expectBytes("target record", target, stream + NORVAK_QEL_RECORD_SIZE, NORVAK_QEL_RECORD_SIZE);
  expectInt(
      "reply",
      norvak_qelMsgDecodeCmdReply(replyOut, golden_reply_33_010203, sizeof golden_reply_33_010203),
      1);
  /* Compares only the reply's own length, not the rest of replyOut. */
  expectBytes("reply", replyOut, golden_reply_33_010203, sizeof golden_reply_33_010203);
  expectInt("checksum", norvak_ADD8(payload, 3), 6);

  if (failures == 0) {
    printf("C99 host: all checks passed\n");
  }
  return failures == 0 ? 0 : 1;
}
