/* A host program built against an installed copy of the library. */
#include <norvak_qel_common.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  static const uint8_t expected[NORVAK_QEL_FRAME_SIZE] = {
      0xEB, 0x90, 0x26, 0xB0, 0xB9, 0x28, 0x23, 0, 0, 0, 0, 0, 0, 0, 0, 0x55};
  uint8_t frame[NORVAK_QEL_FRAME_SIZE];
  if (norvak_qelSetAngle(frame, 9000, -18000) != 1 || memcmp(frame, expected, sizeof frame) != 0) {
    printf("installed library built a wrong frame\n");
    return 1;
  }
  printf("installed library works\n");
  return 0;
}
