/* SPDX-License-Identifier: MIT */
/* A host program built against an installed copy of the stream library: a
 * byte of noise and a state frame, fed in two chunks, give the frame at
 * offset 1. Given "static" or "shared", it also checks that the package
 * declared the functions for that kind of library. */
#include <norvak_qel_stream.h>
#include <stdio.h>
#include <string.h>

#if defined(NORVAK_QEL_STREAM_STATIC)
#define DECLARED_KIND "static"
#else
#define DECLARED_KIND "shared"
#endif

int main(int argc, char **argv) {
  uint8_t link[33] = {0x5A, 0xEE, 0x16};
  norvak_qel_stream s;
  norvak_qel_frame f;
  size_t taken;
  if (argc > 1 && strcmp(argv[1], DECLARED_KIND) != 0) {
    printf("the package declared the " DECLARED_KIND " stream library, not the %s one\n", argv[1]);
    return 1;
  }
  /* The checksum of a state frame is the sum of its first 31 bytes. */
  link[32] = (uint8_t)(0xEE + 0x16);
  if (norvak_qelStreamInit(&s, NORVAK_QEL_STREAM_STATE) != 1) {
    printf("installed stream library refused a state stream\n");
    return 1;
  }
  taken = norvak_qelStreamFeed(&s, link, 20, &f);
  if (taken != 20 || f.length != 0) {
    printf("installed stream library found a frame in the first 20 bytes\n");
    return 1;
  }
  taken = norvak_qelStreamFeed(&s, link + 20, sizeof link - 20, &f);
  if (taken != sizeof link - 20 || f.length != 32 || f.offset != 1 || f.kind != 0x16 ||
      memcmp(f.data, link + 1, 32) != 0) {
    printf("installed stream library missed the state frame\n");
    return 1;
  }
  printf("installed " DECLARED_KIND " stream library works\n");
  return 0;
}
