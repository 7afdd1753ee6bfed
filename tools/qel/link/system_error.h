// SPDX-License-Identifier: MIT
// Why a call of the system failed, for the link's calls: the serial line's and
// the sockets' calls report through GetLastError on Windows, errno on POSIX.
#ifndef QEL_LINK_SYSTEM_ERROR_H
#define QEL_LINK_SYSTEM_ERROR_H

#include <string>

#include "cli/errors.h"

namespace qel {

// The text of the last system error of this thread.
std::string lastSystemError();

// "NAME: WHAT: REASON", the reason being lastSystemError().
inline IoError systemError(const std::string &name, const char *what) {
  return {name + ": " + what + ": " + lastSystemError()};
}

}  // namespace qel

#endif
