// SPDX-License-Identifier: MIT
#include "errors.h"

#include <errno.h>
#include <string.h>

namespace qel {

IoError ioError(const std::string &name, const char *what) {
  return {name + ": " + what + ": " + strerror(errno)};
}

std::string counted(unsigned long long count, const char *noun, const char *plural) {
  if (count == 1) {
    return "1 " + std::string(noun);
  }
  return std::to_string(count) + " " + (plural != nullptr ? plural : noun + std::string("s"));
}

}  // namespace qel
