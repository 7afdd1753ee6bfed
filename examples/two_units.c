// SPDX-License-Identifier: MIT
/* Serves two units from one process. Each decoder of the library keeps one
 * partial frame for the whole process, so one copy of the library decodes
 * one stream; two units need two copies, each with its own decoders:
 *
 *   - Linux (glibc): dlmopen(LM_ID_NEWLM, ...) loads the same file again
 *     into a link-map namespace of its own, with state of its own;
 *   - Windows: a DLL is loaded once per file name, so the host ships a copy
 *     of the DLL under a second name and loads each with LoadLibraryA.
 *
 *   two_units LIBRARY_1 LIBRARY_2 CAPTURE_1 CAPTURE_2
 *
 * replays two telemetry captures as two links would deliver them, turn by
 * turn in reads of uneven sizes, unit 1 through LIBRARY_1 and unit 2
 * through LIBRARY_2, and prints every frame as "UNIT KIND HEX". On Linux
 * both library names may be the same file. */
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#define _GNU_SOURCE
#include <dlfcn.h>
#endif

#include <stdio.h>
#include <string.h>

#include "norvak_qel_common.h"

typedef int(NORVAK_QEL_CALL *CombinedFn)(uint8_t *, uint8_t *, const uint8_t *, uint8_t);
typedef int(NORVAK_QEL_CALL *ReplyFn)(uint8_t *, const uint8_t *, uint8_t);

/* One unit: its capture, the decoders of its own copy of the library and
 * the records they fill. */
typedef struct Unit {
  FILE *capture;
  CombinedFn decodeStateAndTarget;
  ReplyFn decodeReply;
  uint8_t state[NORVAK_QEL_RECORD_SIZE];
  uint8_t target[NORVAK_QEL_RECORD_SIZE];
  uint8_t reply[NORVAK_QEL_REPLY_BUFFER_SIZE];
} Unit;

#if defined(_WIN32)

typedef void (*AnyFn)(void);

static int loadCopy(Unit *unit, const char *path) {
  HMODULE dll = LoadLibraryA(path);
  if (dll == NULL) {
    fprintf(stderr, "two_units: cannot load %s (error %lu)\n", path, (unsigned long)GetLastError());
    return -1;
  }
  /* GetProcAddress returns a generic function pointer, cast here to the
   * prototype the header declares. */
  unit->decodeStateAndTarget =
      (CombinedFn)(AnyFn)GetProcAddress(dll, "norvak_qelMsgDecodeStateAndTarget");
  unit->decodeReply = (ReplyFn)(AnyFn)GetProcAddress(dll, "norvak_qelMsgDecodeCmdReply");
  return 0;
}

#else

static int loadCopy(Unit *unit, const char *path) {
  /* A new namespace for each unit: a plain dlopen of a file already loaded
   * would hand back the same copy, with the same decoders. */
  void *library = dlmopen(LM_ID_NEWLM, path, RTLD_NOW | RTLD_LOCAL);
  void *symbol;
  if (library == NULL) {
    fprintf(stderr, "two_units: %s\n", dlerror());
    return -1;
  }
  /* POSIX guarantees that dlsym's data pointer converts to a function
   * pointer; memcpy says so without a cast ISO C does not define. */
  symbol = dlsym(library, "norvak_qelMsgDecodeStateAndTarget");
  memcpy(&unit->decodeStateAndTarget, &symbol, sizeof symbol);
  symbol = dlsym(library, "norvak_qelMsgDecodeCmdReply");
  memcpy(&unit->decodeReply, &symbol, sizeof symbol);
  return 0;
}

#endif

static void printFrame(int unit, const char *kind, const uint8_t *frame, size_t len) {
  size_t i;
  printf("%d %s", unit, kind);
  for (i = 0; i < len; ++i) printf(" %02X", frame[i]);
  printf("\n");
}

/* Pieces of at most 5 bytes, the shortest frame, so that no call completes
 * two frames of a kind and every frame is printed. */
static void decode(int number, Unit *unit, const uint8_t *bytes, size_t len) {
  size_t at;
  for (at = 0; at < len; at += 5) {
    const uint8_t piece = (uint8_t)(len - at < 5 ? len - at : 5);
    const int kinds = unit->decodeStateAndTarget(unit->state, unit->target, bytes + at, piece);
    if (kinds & NORVAK_QEL_GOT_STATE) printFrame(number, "state", unit->state, sizeof unit->state);
    if (kinds & NORVAK_QEL_GOT_TARGET) {
      printFrame(number, "target", unit->target, sizeof unit->target);
    }
    if (unit->decodeReply(unit->reply, bytes + at, piece) > 0) {
      printFrame(number, "reply", unit->reply, (size_t)NORVAK_QEL_REPLY_SIZE(unit->reply[3]));
    }
  }
}

int main(int argc, char **argv) {
  /* Uneven reads, so that each unit's frames are split between reads while
   * the other unit's bytes go through in between. */
  static const size_t reads[] = {23, 300, 7, 128, 61, 2, 255};
  static Unit units[2];
  uint8_t buffer[300];
  size_t turn = 0;
  int open = 2;
  int i;
  if (argc != 5) {
    fprintf(stderr, "usage: two_units LIBRARY_1 LIBRARY_2 CAPTURE_1 CAPTURE_2\n");
    return 2;
  }
  for (i = 0; i < 2; ++i) {
    if (loadCopy(&units[i], argv[1 + i]) != 0) return 1;
    if (units[i].decodeStateAndTarget == NULL || units[i].decodeReply == NULL) {
      fprintf(stderr, "two_units: %s lacks the decoders\n", argv[1 + i]);
      return 1;
    }
    units[i].state[1] = NORVAK_QEL_KIND_STATE;
    units[i].target[1] = NORVAK_QEL_KIND_TARGET;
    units[i].capture = fopen(argv[3 + i], "rb");
    if (units[i].capture == NULL) {
      perror(argv[3 + i]);
      return 1;
    }
  }
  while (open > 0) {
    open = 0;
    for (i = 0; i < 2; ++i) {
      const size_t want = reads[(turn + (size_t)i * 3) % (sizeof reads / sizeof reads[0])];
      const size_t got = fread(buffer, 1, want, units[i].capture);
      decode(i + 1, &units[i], buffer, got);
      if (got == want) ++open;
    }
    ++turn;
  }
  fclose(units[0].capture);
  fclose(units[1].capture);
  return 0;
}
