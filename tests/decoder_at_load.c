/* SPDX-License-Identifier: MIT */
/* The decoders' state as the library is loaded: a process whose first call
 * feeds a frame without its 0xEE sync byte must complete nothing. Only the
 * first call of a process sees that state, and under an emulator one process
 * runs a whole gtest program, so each decoder gets a process of its own: one
 * ctest entry per case, named by the argument. */
#include <stdio.h>
#include <string.h>

#include "golden_frames.h"
#include "norvak_qel_common.h"

typedef int (*Decoder)(uint8_t *out, const uint8_t *data, uint8_t len);

typedef struct LoadCase {
  const char *name;
  Decoder decode;
  const uint8_t *frame; /* a whole valid frame, its sync byte first */
  uint8_t size;
} LoadCase;

static const LoadCase cases[] = {
    {"state", norvak_qelMsgDecodeState, golden_state_zero_data, sizeof golden_state_zero_data},
    {"target", norvak_qelMsgDecodeTarget, golden_target_zero_data, sizeof golden_target_zero_data},
    {"reply", norvak_qelMsgDecodeCmdReply, golden_reply_33_010203, sizeof golden_reply_33_010203},
};
#define CASE_COUNT (sizeof cases / sizeof cases[0])

static int untouched(const uint8_t *record) {
  size_t i;
  for (i = 0; i < NORVAK_QEL_REPLY_BUFFER_SIZE; ++i) {
    if (record[i] != 0xAA) {
      return 0;
    }
  }
  return 1;
}

int main(int argc, char **argv) {
  uint8_t record[NORVAK_QEL_REPLY_BUFFER_SIZE];
  const LoadCase *c = NULL;
  size_t i;
  int got;

  for (i = 0; argc == 2 && i < CASE_COUNT; ++i) {
    if (strcmp(argv[1], cases[i].name) == 0) {
      c = &cases[i];
    }
  }
  if (c == NULL) {
    fprintf(stderr, "usage: %s state|target|reply\n", argv[0]);
    return 2;
  }

  memset(record, 0xAA, sizeof record);
  got = c->decode(record, c->frame + 1, (uint8_t)(c->size - 1));
  if (got != 0 || !untouched(record)) {
    printf("FAIL %s: the first call, without the sync byte, completed %d frame(s)\n", c->name, got);
    return 1;
  }
  /* The same decoder still finds the whole frame, so the 0 above is the
   * missing sync byte's doing and not a decoder that finds nothing. */
  got = c->decode(record, c->frame, c->size);
  if (got != 1 || memcmp(record, c->frame, c->size) != 0) {
    printf("FAIL %s: the whole frame after it completed %d frame(s)\n", c->name, got);
    return 1;
  }
  printf("%s decoder at load: ok\n", c->name);
  return 0;
}
