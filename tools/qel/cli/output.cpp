// SPDX-License-Identifier: MIT
#include "output.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <vector>

#include "console.h"
#include "errors.h"

namespace qel {
namespace {

constexpr size_t kOutBufferSize = 1 << 20;

struct OutBuffer {
  std::vector<char> bytes = std::vector<char>(kOutBufferSize);
  size_t used = 0;
};

OutBuffer &outBuffer() {
  static OutBuffer buffer;
  return buffer;
}

[[noreturn]] void outputFailed() {
  if (readerWentAway(errno)) {
    throw ReaderGone{};
  }
  throw ioError("standard output", "cannot write");
}

void writeBuffered(OutBuffer &buffer) {
  errno = 0;
  if (buffer.used > 0 && fwrite(buffer.bytes.data(), 1, buffer.used, stdout) != buffer.used) {
    buffer.used = 0;
    outputFailed();
  }
  buffer.used = 0;
  if (fflush(stdout) != 0) {
    outputFailed();
  }
}

}  // namespace

std::string hexLine(const uint8_t *bytes, size_t len) {
  std::string line;
  char piece[4];
  for (size_t i = 0; i < len; ++i) {
    snprintf(piece, sizeof piece, i == 0 ? "%02X" : " %02X", bytes[i]);
    line += piece;
  }
  return line;
}

char *reserveOut(size_t len) {
  OutBuffer &buffer = outBuffer();
  if (buffer.used + len > buffer.bytes.size()) {
    writeBuffered(buffer);
  }
  return buffer.bytes.data() + buffer.used;
}

void commitOut(size_t used) { outBuffer().used += used; }

void flushOut() { writeBuffered(outBuffer()); }

void writeOut(const void *bytes, size_t len) {
  const char *at = static_cast<const char *>(bytes);
  while (len > 0) {
    const size_t piece = len < kOutReserveMax ? len : kOutReserveMax;
    memcpy(reserveOut(piece), at, piece);
    commitOut(piece);
    at += piece;
    len -= piece;
  }
  flushOut();
}

void writeLine(const std::string &line) {
  const std::string text = line + "\n";
  writeOut(text.data(), text.size());
}

FilePointer openFile(const std::string &path, const char *mode) {
  // fopen opens a directory for reading on Linux (reads then fail with
  // EISDIR) and refuses it on Windows with EACCES; both say it better as it
  // is.
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR) {
    throw IoError{path + ": is a directory, not a file"};
  }
  FILE *file = fopen(path.c_str(), mode);
  if (file == nullptr) {
    throw ioError(path, "cannot open");
  }
  return {file, fclose};
}

}  // namespace qel
