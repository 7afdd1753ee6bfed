// SPDX-License-Identifier: MIT
#include "system_error.h"

#include <errno.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace qel {

#if defined(_WIN32)
std::string lastSystemError() {
  const DWORD code = GetLastError();
  if (code == 0) {
    return strerror(errno);
  }
  char text[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                 sizeof text, nullptr);
  std::string message = text;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.' || message.back() == ' ')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(code) : message;
}
#else
std::string lastSystemError() { return strerror(errno); }
#endif

}  // namespace qel
