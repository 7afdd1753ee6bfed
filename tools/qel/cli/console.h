// SPDX-License-Identifier: MIT
// The console as the command line meets it, the one part of qel outside the
// link whose calls differ between POSIX and Windows.
#ifndef QEL_CLI_CONSOLE_H
#define QEL_CLI_CONSOLE_H

#include <stdio.h>

namespace qel {

bool isTerminal(FILE *stream);

// Whether a write that failed with `error` (an errno value) met a pipe whose
// reader went away: EPIPE on both systems once broken pipes are survived, and
// EINVAL too from the Windows runtime.
bool readerWentAway(int error);

// Makes a write to a pipe without a reader fail with EPIPE instead of ending
// the process, so that qel can end with its own status.
void surviveBrokenPipes();

}  // namespace qel

#endif
