// SPDX-License-Identifier: MIT
#include "arguments.h"

#include <errno.h>
#include <stdlib.h>

#include "errors.h"

namespace qel {

double parseSeconds(const std::string &name, const std::string &text) {
  char *end = nullptr;
  errno = 0;
  const double seconds = strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno == ERANGE || !(seconds > 0) || seconds > 1e6) {
    throw UsageError{name + " '" + text + "' is not a number of seconds above 0"};
  }
  return seconds;
}

}  // namespace qel
