/* SPDX-License-Identifier: MIT */
/* Serves two units from one process: each unit's bytes go to a stream of its
 * own (libnorvak_qel_stream), and the streams share nothing.
 *
 *   two_units CAPTURE_1 CAPTURE_2
 *
 * replays two telemetry captures as two links would deliver them, turn by
 * turn in reads of uneven sizes, and prints every frame as
 * "UNIT OFFSET KIND HEX", OFFSET being where the frame starts in its unit's
 * stream. */
#include <stdio.h>
#include <string.h>

#include "norvak_qel_stream.h"

/* One unit: its link (here a capture) and its stream. */
typedef struct Unit {
  FILE *capture;
  norvak_qel_stream stream;
} Unit;

static const char *kindName(uint8_t kind) {
  switch (kind) {
    case 0x16:
      return "state";
    case 0x18:
      return "target";
    default:
      return "reply";
  }
}

/* Every frame that completes in one read, through the loop the header
 * documents. */
static void decode(int number, Unit *unit, const uint8_t *bytes, size_t len) {
  norvak_qel_frame frame;
  size_t at = 0;
  do {
    at += norvak_qelStreamFeed(&unit->stream, bytes + at, len - at, &frame);
    if (frame.length != 0) {
      size_t i;
      printf("%d %llu %s", number, (unsigned long long)frame.offset, kindName(frame.kind));
      for (i = 0; i < frame.length; ++i) printf(" %02X", frame.data[i]);
      printf("\n");
    }
  } while (frame.length != 0);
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
  if (argc != 3) {
    fprintf(stderr, "usage: two_units CAPTURE_1 CAPTURE_2\n");
    return 2;
  }
  for (i = 0; i < 2; ++i) {
    norvak_qelStreamInit(&units[i].stream, NORVAK_QEL_STREAM_STATE | NORVAK_QEL_STREAM_TARGET |
                                               NORVAK_QEL_STREAM_REPLY);
    units[i].capture = fopen(argv[1 + i], "rb");
    if (units[i].capture == NULL) {
      perror(argv[1 + i]);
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
