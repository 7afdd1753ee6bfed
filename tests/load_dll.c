/* SPDX-License-Identifier: MIT */
/* A Windows host: loads a DLL by file name with LoadLibrary and resolves
 * each name of its export list with GetProcAddress. Through the common DLL's
 * pointers it checks golden frames and decodes a stream of state, target and
 * reply frames; through the stream DLL's it feeds one stream the same
 * frames. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "exported_names.h"
#include "golden_frames.h"
#include "norvak_qel_common.h"
#include "norvak_qel_stream.h"

/* Each type spells out __cdecl because a call through a pointer must use the convention and
   parameters the function was built with; on 32-bit x86 a mismatch corrupts the stack or the
   arguments. */
typedef int(__cdecl *SetAngleFn)(uint8_t *, int16_t, int16_t);
typedef void(__cdecl *CmdConstFn)(uint8_t *, int);
typedef void(__cdecl *NetFn)(uint8_t *, const uint8_t *, uint8_t);
typedef int(__cdecl *CombinedFn)(uint8_t *, uint8_t *, const uint8_t *, uint8_t);
typedef int(__cdecl *ReplyFn)(uint8_t *, const uint8_t *, uint8_t);
typedef uint8_t(__cdecl *ProbeFn)(void);
typedef int(__cdecl *StreamInitFn)(norvak_qel_stream *, unsigned);
typedef size_t(__cdecl *FeedFramesFn)(norvak_qel_stream *, const uint8_t *, size_t,
                                      norvak_qel_frame *, size_t, size_t *);
typedef void(__cdecl *CountsFn)(const norvak_qel_stream *, norvak_qel_counts *);

static int failures = 0;

/* A failed check only adds to the shared count and returns, so one run can report several
   failures; main turns the count into the exit status. */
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
  /* A missing name is reported under that name, and the null pointer is still returned for the
     caller to deal with. */
  check(proc != NULL, name);
  return proc;
}

/* State, target and reply frames back to back. */
static void buildLink(uint8_t *link) {
  /* The caller's buffer must hold two records and the reply, since no length is passed. */
  memcpy(link, golden_state_zero_data, NORVAK_QEL_RECORD_SIZE);
  memcpy(link + NORVAK_QEL_RECORD_SIZE, golden_target_zero_data, NORVAK_QEL_RECORD_SIZE);
  memcpy(link + 2 * NORVAK_QEL_RECORD_SIZE, golden_reply_33_010203, sizeof golden_reply_33_010203);
}

static void exerciseCommon(HMODULE dll) {
  static const uint8_t payload[3] = {1, 2, 3};
  uint8_t frame[NORVAK_QEL_FRAME_SIZE];
  uint8_t net[NORVAK_QEL_NET_MESSAGE_SIZE(3)];
  uint8_t stream[2 * NORVAK_QEL_RECORD_SIZE + sizeof golden_reply_33_010203];
  /* The combined decoder may take the kind byte for its checksum from the destination record, as
     the reference model does, so byte 1 is set before any data is fed. With 0 there, the sum would
     not match and the frame would be dropped. */
  uint8_t state[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_STATE};
  uint8_t target[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_TARGET};
  uint8_t replyOut[NORVAK_QEL_REPLY_BUFFER_SIZE];
  unsigned i;
  int kinds = 0;
  int replies = 0;

  /* Looked up directly, since resolve would count the null wanted here as a failure. */
  check(GetProcAddress(dll, "norvak_getCmdCode") == NULL, "norvak_getCmdCode is not exported");
  check(((ProbeFn)resolve(dll, "isLittleEndain"))() == 1, "isLittleEndain");
  check(((SetAngleFn)resolve(dll, "norvak_qelSetAngle"))(frame, 9000, -18000) == 1, "set angle");
  check(memcmp(frame, golden_set_angle_9000_m18000, 16) == 0, "set angle frame");
  /* The fill wipes out the valid frame built above, so a write by the rejected call shows. 9000
     was accepted, and 9001 is just past it. */
  memset(frame, 0xAA, sizeof frame);
  check(((SetAngleFn)resolve(dll, "norvak_qelSetAngle"))(frame, 9001, 0) == 0, "rejected angle");
  check(frame[0] == 0xAA && frame[15] == 0xAA, "rejected angle leaves the buffer");
  ((CmdConstFn)resolve(dll, "norvak_qelCmdConst"))(frame, 7);
  check(memcmp(frame, golden_cmd_const_7, 16) == 0, "command index 7");
  ((NetFn)resolve(dll, "qel_msgNetSendPre"))(net, payload, 3);
  check(memcmp(net, golden_net_message_010203, sizeof net) == 0, "net message");

  buildLink(stream);
  /* Fed in chunks of 5 bytes, as a link might deliver them. */
  for (i = 0; i < sizeof stream; i += 5) {
    /* The last chunk may be shorter than 5. Chunks straddle frames: with 32-byte records, the one
       at offset 30 ends the state frame with two bytes and starts the target frame with three, so
       decoders must keep partial frames between calls. */
    const uint8_t len = (uint8_t)(sizeof stream - i < 5 ? sizeof stream - i : 5);
    /* Each call reports only the kinds it completed, so the masks are combined over the loop. */
    kinds |= ((CombinedFn)resolve(dll, "norvak_qelMsgDecodeStateAndTarget"))(state, target,
                                                                             stream + i, len);
    replies += ((ReplyFn)resolve(dll, "norvak_qelMsgDecodeCmdReply"))(replyOut, stream + i, len);
  }
  check(kinds == (NORVAK_QEL_GOT_STATE | NORVAK_QEL_GOT_TARGET), "combined decoder mask");
  check(memcmp(state, stream, 32) == 0, "state record");
  check(memcmp(target, stream + 32, 32) == 0, "target record");
  /* The count is tested first, because replyOut is uninitialised until a reply has been decoded. */
  check(
      replies == 1 && memcmp(replyOut, golden_reply_33_010203, sizeof golden_reply_33_010203) == 0,
      "reply");
}

/* The same frames through one stream of every kind, in one call. */
static void exerciseStream(HMODULE dll) {
  static const uint8_t kinds[3] = {NORVAK_QEL_KIND_STATE, NORVAK_QEL_KIND_TARGET,
                                   NORVAK_QEL_KIND_REPLY};
  uint8_t link[2 * NORVAK_QEL_RECORD_SIZE + sizeof golden_reply_33_010203];
  norvak_qel_stream s;
  /* One slot more than the three frames expected, so a surplus frame would show in the count. */
  norvak_qel_frame frames[4];
  norvak_qel_counts counts;
  size_t count = 0;
  size_t taken;
  unsigned i;

  buildLink(link);
  check(((StreamInitFn)resolve(dll, "norvak_qelStreamInit"))(
            &s, NORVAK_QEL_STREAM_STATE | NORVAK_QEL_STREAM_TARGET | NORVAK_QEL_STREAM_REPLY) == 1,
        "stream init");
  taken = ((FeedFramesFn)resolve(dll, "norvak_qelStreamFeedFrames"))(&s, link, sizeof link, frames,
                                                                     4, &count);
  check(taken == sizeof link && count == 3, "three frames from the whole link");
  /* Bounding by count as well keeps the loop off entries that were never filled when fewer frames
     arrive. */
  for (i = 0; i < 3 && i < count; ++i) {
    check(frames[i].kind == kinds[i] && frames[i].offset == i * NORVAK_QEL_RECORD_SIZE,
          "frame kind and offset");
  }
  ((CountsFn)resolve(dll, "norvak_qelStreamCounts"))(&s, &counts);
  /* The frames adjoin, so no byte may be counted as unframed. */
  check(counts.bytes == sizeof link && counts.state == 1 && counts.target == 1 &&
            counts.reply == 1 && counts.unframed == 0,
        "stream counts");
}

typedef struct {
  const char *name;
  const char *const *exports;
  unsigned count;
  void (*exercise)(HMODULE dll);
} Library;

static const Library kLibraries[] = {
    {"common", kExportedNames, (unsigned)NORVAK_QEL_EXPORTED_COUNT, exerciseCommon},
    {"stream", kStreamExportedNames, (unsigned)NORVAK_QEL_STREAM_EXPORTED_COUNT, exerciseStream},
};

int main(int argc, char **argv) {
  const Library *library = NULL;
  unsigned i;
  HMODULE dll;

  /* Testing argc in the condition means argv[2] is read only when it was given; otherwise library
     stays null and the usage message follows. */
  for (i = 0; argc == 3 && i < sizeof kLibraries / sizeof kLibraries[0]; ++i) {
    if (strcmp(argv[2], kLibraries[i].name) == 0) {
      library = &kLibraries[i];
    }
  }
  if (library == NULL) {
    fprintf(stderr, "usage: %s DLL_NAME common|stream\n", argv[0]);
    return 2;
  }
  dll = LoadLibraryA(argv[1]);
  if (dll == NULL) {
    printf("FAIL LoadLibrary(%s): error %lu\n", argv[1], (unsigned long)GetLastError());
    return 1;
  }
  for (i = 0; i < library->count; ++i) {
    resolve(dll, library->exports[i]);
  }
  check(GetProcAddress(dll, "DllMain") == NULL, "DllMain is not exported");
  /* The exercises call resolved pointers without testing them, so a missing export must end the
     run here. */
  if (failures != 0) {
    return 1;
  }
  library->exercise(dll);

  /* Unloading comes last, as pointers into the DLL are invalid afterwards. */
  check(FreeLibrary(dll) != 0, "FreeLibrary");
  if (failures == 0) {
    printf("%s: %u exports resolved, frames and stream checked\n", argv[1], library->count);
  }
  return failures == 0 ? 0 : 1;
}
