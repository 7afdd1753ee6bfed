// SPDX-License-Identifier: MIT
// The ways a qel command ends early; main reports each on one line of
// standard error (the reader that went away excepted) and exits with its
// status.
#ifndef QEL_ERRORS_H
#define QEL_ERRORS_H

#include <string>

namespace qel {

constexpr int kExitFailure = 1;  // a file, device or stream failed
constexpr int kExitUsage = 2;    // a bad argument or command
// The reader of standard output closed it. Not 3, which is abort()'s status
// on Windows.
constexpr int kExitReaderGone = 4;

// A command-line mistake.
struct UsageError {
  std::string message;
};

// A file, device or stream that cannot be used, with its name and the reason.
struct IoError {
  std::string message;
};

// The program reading standard output went away (`qel decode big.bin | head`):
// nothing more can be delivered, which is the reader's choice, not a fault.
struct ReaderGone {};

// "NAME: WHAT: REASON" for a failed call of the C library, which sets errno
// on every system; the link's own calls have their reasons in the link.
IoError ioError(const std::string &name, const char *what);

// "1 byte", "2 bytes": `count` and its noun, the plural (by default the
// noun and an s) unless count is 1.
std::string counted(unsigned long long count, const char *noun, const char *plural = nullptr);

}  // namespace qel

#endif
