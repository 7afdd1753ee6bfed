/* SPDX-License-Identifier: MIT */
/* A host program built against an installed copy of the library. Given
 * "static" or "shared", it also checks that the package declared the
 * functions for that kind of library. */
#include <norvak_qel_common.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
  static const uint8_t expected[NORVAK_QEL_FRAME_SIZE] = {
      0xEB, 0x90, 0x26, 0xB0, 0xB9, 0x28, 0x23, 0, 0, 0, 0, 0, 0, 0, 0, 0x55};
  uint8_t frame[NORVAK_QEL_FRAME_SIZE];
#if defined(NORVAK_QEL_STATIC)
  const char *kind = "static";
#else
  const char *kind = "shared";
#endif
  if (argc > 1 && strcmp(argv[1], kind) != 0) {
    printf("expected the %s library's declarations, got the %s one's\n", argv[1], kind);
    return 1;
  }
  if (norvak_qelSetAngle(frame, 9000, -18000) != 1 || memcmp(frame, expected, sizeof frame) != 0) {
    printf("installed library built a wrong frame\n");
    return 1;
  }
  printf("installed %s library works\n", kind);
  return 0;
}
