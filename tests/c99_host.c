/* SPDX-License-Identifier: MIT */
/* A C99 host: the public header must compile as strict C99 and the library
 * must be usable from C through it. */
#include <stdio.h>
#include <string.h>

#include "norvak_qel_common.h"

static int failures = 0;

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
  static const uint8_t setAngle[NORVAK_QEL_FRAME_SIZE] = {
      0xEB, 0x90, 0x26, 0xB0, 0xB9, 0x28, 0x23, 0, 0, 0, 0, 0, 0, 0, 0, 0x55};
  static const uint8_t payload[3] = {1, 2, 3};
  static const uint8_t message[NORVAK_QEL_NET_MESSAGE_SIZE(3)] = {0xEB, 0x90, 3, 1, 2, 3, 6};
  static const uint8_t reply[8] = {0xEE, 0x19, 0x33, 0x03, 0x01, 0x02, 0x03, 0x43};
  uint8_t frame[NORVAK_QEL_FRAME_SIZE];
  uint8_t untouched[NORVAK_QEL_FRAME_SIZE];
  uint8_t net[NORVAK_QEL_NET_MESSAGE_SIZE(3)];
  uint8_t stream[2 * NORVAK_QEL_RECORD_SIZE];
  uint8_t state[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_STATE};
  uint8_t target[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_TARGET};
  uint8_t replyOut[NORVAK_QEL_REPLY_BUFFER_SIZE];

  expectInt("set angle", norvak_qelSetAngle(frame, 9000, -18000), 1);
  expectBytes("set angle", frame, setAngle, sizeof setAngle);
  memset(untouched, 0xAA, sizeof untouched);
  memcpy(frame, untouched, sizeof frame);
  expectInt("rejected angle", norvak_qelSetAngle(frame, 9001, 0), 0);
  expectBytes("rejected angle", frame, untouched, sizeof frame);

  qel_msgNetSendPre(net, payload, 3);
  expectBytes("net message", net, message, sizeof message);

  memset(stream, 0, sizeof stream);
  stream[0] = 0xEE;
  stream[1] = NORVAK_QEL_KIND_STATE;
  stream[31] = 0x04;
  stream[32] = 0xEE;
  stream[33] = NORVAK_QEL_KIND_TARGET;
  stream[63] = 0x06;
  expectInt("combined", norvak_qelMsgDecodeStateAndTarget(state, target, stream, sizeof stream),
            NORVAK_QEL_GOT_STATE | NORVAK_QEL_GOT_TARGET);
  expectBytes("state record", state, stream, NORVAK_QEL_RECORD_SIZE);
  expectBytes("target record", target, stream + 32, NORVAK_QEL_RECORD_SIZE);
  expectInt("reply", norvak_qelMsgDecodeCmdReply(replyOut, reply, sizeof reply), 1);
  expectBytes("reply", replyOut, reply, sizeof reply);
  expectInt("checksum", norvak_ADD8(payload, 3), 6);

  if (failures == 0) {
    printf("C99 host: all checks passed\n");
  }
  return failures == 0 ? 0 : 1;
}
