// SPDX-License-Identifier: MIT
// A target with a planted fault: any input that starts with a sync byte
// aborts. The test of fuzz/run.sh fuzzes it to check that the input behind a
// finding is kept and its path printed.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0 && data[0] == 0xEE) {
    abort();
  }
  return 0;
}
