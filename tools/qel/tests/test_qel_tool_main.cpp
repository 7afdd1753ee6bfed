// SPDX-License-Identifier: MIT
// The qel tool's tests, run on the qel program given as the first argument,
// in the directory given as the second.
#include <gtest/gtest.h>
#include <signal.h>

#include "tool_tests.h"

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no arguments; running them needs both.
  if (argc == 3) {
    qeltool::qelPath = argv[1];
    qeltool::workDir = argv[2];
  }
  signal(SIGPIPE, SIG_IGN);
  return RUN_ALL_TESTS();
}
