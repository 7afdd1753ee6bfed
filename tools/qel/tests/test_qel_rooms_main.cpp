// SPDX-License-Identifier: MIT
// The rooms' in-process tests, writing their files in the directory given
// as the argument.
#include <gtest/gtest.h>

#include "tool_tests.h"

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no argument; running them needs it.
  if (argc == 2) {
    qeltool::workDir = argv[1];
  }
  return RUN_ALL_TESTS();
}
