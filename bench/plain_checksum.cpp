// SPDX-License-Identifier: MIT
// The plainest checksum loop, compiled apart from the benchmark so that it is
// called, as the library's checksum is, and not inlined into the loop that
// measures it.
#include <stddef.h>
#include <stdint.h>

uint8_t plainChecksum(const uint8_t *data, uint16_t len) {
  uint8_t sum = 0;
  for (uint16_t i = 0; i < len; ++i) {
    sum = static_cast<uint8_t>(sum + data[i]);
  }
  return sum;
}
