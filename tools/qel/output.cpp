// SPDX-License-Identifier: MIT
#include "output.h"

#include "errors.h"

namespace qel {

// Turns bytes into hex text and wraps stdio so that a failed open, write or flush becomes an
// exception, with writeLine going through writeOut to share its check.
std::string hexLine(const uint8_t *bytes, size_t len) {
  std::string line;
  // Holds a space, two digits and the terminating zero.
  char piece[4];
  for (size_t i = 0; i < len; ++i) {
    snprintf(piece, sizeof piece, i == 0 ? "%02X" : " %02X", bytes[i]);
    line += piece;
  }
  return line;
}

void writeOut(const void *bytes, size_t len) {
  if (fwrite(bytes, 1, len, stdout) != len || fflush(stdout) != 0) {
    throw ioError("standard output", "cannot write");
  }
}

void writeLine(const std::string &line) {
  const std::string text = line + "\n";
  writeOut(text.data(), text.size());
}

FilePointer openFile(const std::string &path, const char *mode) {
  FILE *file = fopen(path.c_str(), mode);
  if (file == nullptr) {
    throw ioError(path, "cannot open");
  }
  return {file, fclose};
}

}  // namespace qel
