// SPDX-License-Identifier: MIT
#include "link.h"

#include <chrono>
#include <vector>

#include "cli/errors.h"
#include "serial_port.h"

namespace qel {

// Supplies what links share: the clock, refusals for a direction a link does not override, and the
// write and read loops. Both loops check for Ctrl-C between calls, relying on each readSome or
// writeSome returning after a short wait.
uint64_t nowMicros() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

std::optional<size_t> Link::readSome(uint8_t *, size_t, int) {
  throw IoError{name() + ": cannot read: it only sends"};
}

std::optional<size_t> Link::writeSome(const uint8_t *, size_t) {
  throw IoError{name() + ": cannot write: it only receives"};
}

bool Link::writeAll(const uint8_t *bytes, size_t len) {
  while (len > 0 && !interrupted()) {
    const std::optional<size_t> written = writeSome(bytes, len);
    if (!written) {
      return false;
    }
    // A count of 0 means the other end took nothing in time; the same bytes are simply tried
    // again.
    bytes += *written;
    len -= *written;
  }
  // Also reached after Ctrl-C, so true does not prove that every byte went out.
  return true;
}

bool readLink(Link &link, const Reading &reading, size_t bufferSize) {
  std::vector<uint8_t> buffer(bufferSize);
  while (!interrupted() && (!reading.more || reading.more())) {
    const int waitMs = reading.waitMs ? reading.waitMs() : kReadWaitMs;
    const std::optional<size_t> got = link.readSome(buffer.data(), buffer.size(), waitMs);
    if (!got) {
      return true;
    }
    reading.take(buffer.data(), *got);
  }
  return false;
}

}  // namespace qel
