/* SPDX-License-Identifier: MIT */
/* A Windows host: loads the DLL by file name with LoadLibrary, resolves each
 * exported name with GetProcAddress, checks golden frames through the
 * pointers and decodes a stream of state, target and reply frames. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "exported_names.h"
#include "golden_frames.h"
#include "norvak_qel_common.h"

typedef int(__cdecl *SetAngleFn)(uint8_t *, int16_t, int16_t);
typedef void(__cdecl *CmdConstFn)(uint8_t *, int);
typedef void(__cdecl *NetFn)(uint8_t *, const uint8_t *, uint8_t);
typedef int(__cdecl *CombinedFn)(uint8_t *, uint8_t *, const uint8_t *, uint8_t);
typedef int(__cdecl *ReplyFn)(uint8_t *, const uint8_t *, uint8_t);
typedef uint8_t(__cdecl *ProbeFn)(void);

static int failures = 0;

static void check(int ok, const char *what) {
  if (!ok) {
    printf("FAIL %s\n", what);
    ++failures;
  }
}

typedef void (*AnyFn)(void);

/* GetProcAddress returns a generic function pointer; each call site casts it
 * to the prototype the header declares. */
static AnyFn resolve(HMODULE dll, const char *name) {
  AnyFn proc = (AnyFn)GetProcAddress(dll, name);
  check(proc != NULL, name);
  return proc;
}

int main(int argc, char **argv) {
  static const uint8_t payload[3] = {1, 2, 3};
  uint8_t frame[NORVAK_QEL_FRAME_SIZE];
  uint8_t net[NORVAK_QEL_NET_MESSAGE_SIZE(3)];
  uint8_t stream[2 * NORVAK_QEL_RECORD_SIZE + sizeof golden_reply_33_010203];
  uint8_t state[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_STATE};
  uint8_t target[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_TARGET};
  uint8_t replyOut[NORVAK_QEL_REPLY_BUFFER_SIZE];
  unsigned i;
  int kinds = 0;
  int replies = 0;
  HMODULE dll;

  if (argc != 2) {
    fprintf(stderr, "usage: %s DLL_NAME\n", argv[0]);
    return 2;
  }
  dll = LoadLibraryA(argv[1]);
  if (dll == NULL) {
    printf("FAIL LoadLibrary(%s): error %lu\n", argv[1], (unsigned long)GetLastError());
    return 1;
  }
  for (i = 0; i < NORVAK_QEL_EXPORTED_COUNT; ++i) {
    resolve(dll, kExportedNames[i]);
  }
  check(GetProcAddress(dll, "norvak_getCmdCode") == NULL, "norvak_getCmdCode is not exported");
  check(GetProcAddress(dll, "DllMain") == NULL, "DllMain is not exported");
  if (failures != 0) {
    return 1;
  }

  check(((ProbeFn)resolve(dll, "isLittleEndain"))() == 1, "isLittleEndain");
  check(((SetAngleFn)resolve(dll, "norvak_qelSetAngle"))(frame, 9000, -18000) == 1, "set angle");
  check(memcmp(frame, golden_set_angle_9000_m18000, 16) == 0, "set angle frame");
  memset(frame, 0xAA, sizeof frame);
  check(((SetAngleFn)resolve(dll, "norvak_qelSetAngle"))(frame, 9001, 0) == 0, "rejected angle");
  check(frame[0] == 0xAA && frame[15] == 0xAA, "rejected angle leaves the buffer");
  ((CmdConstFn)resolve(dll, "norvak_qelCmdConst"))(frame, 7);
  check(memcmp(frame, golden_cmd_const_7, 16) == 0, "command index 7");
  ((NetFn)resolve(dll, "qel_msgNetSendPre"))(net, payload, 3);
  check(memcmp(net, golden_net_message_010203, sizeof net) == 0, "net message");

  memcpy(stream, golden_state_zero_data, NORVAK_QEL_RECORD_SIZE);
  memcpy(stream + NORVAK_QEL_RECORD_SIZE, golden_target_zero_data, NORVAK_QEL_RECORD_SIZE);
  memcpy(stream + 2 * NORVAK_QEL_RECORD_SIZE, golden_reply_33_010203,
         sizeof golden_reply_33_010203);
  /* Fed in chunks of 5 bytes, as a link might deliver them. */
  for (i = 0; i < sizeof stream; i += 5) {
    const uint8_t len = (uint8_t)(sizeof stream - i < 5 ? sizeof stream - i : 5);
    kinds |= ((CombinedFn)resolve(dll, "norvak_qelMsgDecodeStateAndTarget"))(state, target,
                                                                             stream + i, len);
    replies += ((ReplyFn)resolve(dll, "norvak_qelMsgDecodeCmdReply"))(replyOut, stream + i, len);
  }
  check(kinds == (NORVAK_QEL_GOT_STATE | NORVAK_QEL_GOT_TARGET), "combined decoder mask");
  check(memcmp(state, stream, 32) == 0, "state record");
  check(memcmp(target, stream + 32, 32) == 0, "target record");
  check(
      replies == 1 && memcmp(replyOut, golden_reply_33_010203, sizeof golden_reply_33_010203) == 0,
      "reply");

  check(FreeLibrary(dll) != 0, "FreeLibrary");
  if (failures == 0) {
    printf("%s: %u exports resolved, frames and stream checked\n", argv[1],
           (unsigned)NORVAK_QEL_EXPORTED_COUNT);
  }
  return failures == 0 ? 0 : 1;
}
