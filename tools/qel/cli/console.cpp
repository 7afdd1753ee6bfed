// SPDX-License-Identifier: MIT
#include "console.h"

#include <errno.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace qel {

#if defined(_WIN32)

bool isTerminal(FILE *stream) { return _isatty(_fileno(stream)) != 0; }

bool readerWentAway(int error) { return error == EPIPE || error == EINVAL; }

// Windows raises no signal for a broken pipe.
void surviveBrokenPipes() {}

#else

bool isTerminal(FILE *stream) { return isatty(fileno(stream)) != 0; }

bool readerWentAway(int error) { return error == EPIPE; }

void surviveBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

#endif

}  // namespace qel
