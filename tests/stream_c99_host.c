/* SPDX-License-Identifier: MIT */
/* A C99 host of the stream library: the header compiles as strict C99, a
 * stream lives in static storage or on the stack, and the two loops the header
 * documents find every frame. */
#include <stdio.h>
#include <string.h>

#include "norvak_qel_stream.h"

/* Builds a 146-byte link in memory and runs it through two streams, one yielding a single frame
   per call, the other filling an array of four. Both loops move `at` on by the bytes each call
   consumed. A failed check is counted in `failures` and the run carries on; the count decides the
   exit status. */
static int failures = 0;

static void expect(const char *what, unsigned long long got, unsigned long long want) {
  if (got != want) {
    printf("FAIL %s: %llu, expected %llu\n", what, got, want);
    ++failures;
  }
}

/* Noise, a state frame, a reply and a target frame, twice over. */
static size_t buildLink(uint8_t *link) {
  /* Length byte 0x03 gives 3 + 5 = 8 bytes; the first seven sum to 0x143, so the checksum is 0x43. */
  static const uint8_t reply[8] = {0xEE, 0x19, 0x33, 0x03, 0x01, 0x02, 0x03, 0x43};
  size_t len = 0;
  int round;
  for (round = 0; round < 2; ++round) {
    link[len++] = 0x55;
    memset(link + len, 0, 32);
    link[len] = 0xEE;
    link[len + 1] = 0x16;
    /* 0xEE + 0x16 = 0x104 and the zeros add nothing, so the checksum is 0x04. */
    link[len + 31] = 0x04;
    len += 32;
    memcpy(link + len, reply, sizeof reply);
    len += sizeof reply;
    memset(link + len, 0, 32);
    link[len] = 0xEE;
    link[len + 1] = 0x18;
    link[len + 31] = 0x06;
    len += 32;
  }
  return len;
}

static norvak_qel_stream inStaticStorage;

int main(void) {
  static const uint8_t kinds[6] = {0x16, 0x19, 0x18, 0x16, 0x19, 0x18};
  /* A round is 1 + 32 + 8 + 32 = 73 bytes, so the last three offsets are the first three plus 73. */
  static const unsigned long long offsets[6] = {1, 33, 41, 74, 106, 114};
  uint8_t link[160];
  const size_t len = buildLink(link);
  norvak_qel_stream onStack;
  norvak_qel_frame f;
  norvak_qel_frame frames[4];
  norvak_qel_counts counts;
  size_t at = 0;
  size_t n = 0;
  int found = 0;

  expect("size fits", norvak_qelStreamSize() <= sizeof(norvak_qel_stream), 1);
  expect("init",
         (unsigned long long)norvak_qelStreamInit(&inStaticStorage, NORVAK_QEL_STREAM_STATE |
                                                                        NORVAK_QEL_STREAM_TARGET |
                                                                        NORVAK_QEL_STREAM_REPLY),
         1);
  do {
    at += norvak_qelStreamFeed(&inStaticStorage, link + at, len - at, &f);
    /* The bound keeps `found` inside the two six-entry tables. */
    if (f.length != 0 && found < 6) {
      expect("Feed kind", f.kind, kinds[found]);
      expect("Feed offset", f.offset, offsets[found]);
      ++found;
    }
  } while (f.length != 0);
  expect("Feed frames", (unsigned long long)found, 6);
  norvak_qelStreamCounts(&inStaticStorage, &counts);
  expect("bytes", counts.bytes, len);
  /* The 0x55 byte that opens each round. */
  expect("unframed", counts.unframed, 2);

  expect("init on the stack",
         (unsigned long long)norvak_qelStreamInit(
             &onStack, NORVAK_QEL_STREAM_STATE | NORVAK_QEL_STREAM_REPLY),
         1);
  found = 0;
  at = 0;
  /* The link holds four state and reply frames, just enough to fill the array, so a full result
     has to lead to another call. */
  do {
    size_t i;
    at += norvak_qelStreamFeedFrames(&onStack, link + at, len - at, frames, 4, &n);
    for (i = 0; i < n; ++i) {
      expect("FeedFrames kind", frames[i].kind, found % 2 == 0 ? 0x16 : 0x19);
      ++found;
    }
  } while (n == 4);
  expect("FeedFrames frames", (unsigned long long)found, 4);
  expect("FeedFrames consumed", at, len);

  if (failures == 0) {
    printf("stream C99 host: all checks passed\n");
  }
  return failures == 0 ? 0 : 1;
}
