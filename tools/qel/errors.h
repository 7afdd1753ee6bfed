// SPDX-License-Identifier: MIT
// The two ways a qel command fails; main reports each on one line of standard
// error and exits with its status.
#ifndef QEL_ERRORS_H
#define QEL_ERRORS_H

#include <string>

namespace qel {

constexpr int kExitFailure = 1;  // a file, device or stream failed
constexpr int kExitUsage = 2;    // a bad argument or command

// A command-line mistake.
struct UsageError {
  std::string message;
};

// A file, device or stream that cannot be used, with its name and the reason.
struct IoError {
  std::string message;
};

// The text of the last system error of this thread: errno on POSIX,
// GetLastError on Windows for the calls that set it.
std::string lastSystemError();

inline IoError ioError(const std::string &name, const char *what) {
  return {name + ": " + what + ": " + lastSystemError()};
}

}  // namespace qel

#endif
