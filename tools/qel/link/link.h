// SPDX-License-Identifier: MIT
// What every way of reaching the unit has in common: a serial line, a
// pseudo-terminal, a UDP port or a capture played back are each a Link, read
// and written the same way, and read by the one loop below.
#ifndef QEL_LINK_LINK_H
#define QEL_LINK_LINK_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <optional>
#include <string>

namespace qel {

// A read or a write waits at most this long, so that loops can watch for
// Ctrl-C and for their own deadlines.
constexpr int kReadWaitMs = 100;

// The wait a read asks for, within what a read may wait.
constexpr int readWaitWithin(int waitMs) {
  return waitMs < 0 ? 0 : waitMs > kReadWaitMs ? kReadWaitMs : waitMs;
}

// Microseconds since the epoch, by the system clock.
uint64_t nowMicros();

// Lets Ctrl-C (and SIGTERM on POSIX) end waits and reads instead of the
// process, so that commands can print their summary.
void catchInterrupts();
bool interrupted();

class Link {
 public:
  virtual ~Link() = default;

  // What messages name it by: "/dev/ttyUSB0", "udp 127.0.0.1:5000", a file.
  virtual const std::string &name() const = 0;

  // What arrived, up to `size` bytes: 0 when nothing came within `waitMs`
  // (at most kReadWaitMs) or Ctrl-C was pressed, nullopt when the link
  // ended: lost (lostReason() says how) or, for a capture, at its end.
  // Other failures throw IoError; a link that only sends throws it too.
  virtual std::optional<size_t> readSome(uint8_t *buffer, size_t size, int waitMs = kReadWaitMs);
  // Writes what the other end takes within kReadWaitMs: the count, or
  // nullopt when the other end went away (lostReason() says how). A
  // datagram link sends all `len` bytes as one datagram. Other failures
  // throw IoError; a link that only receives throws it too.
  virtual std::optional<size_t> writeSome(const uint8_t *bytes, size_t len);
  // Writes every byte, or stops early on Ctrl-C; false when the other end
  // went away.
  bool writeAll(const uint8_t *bytes, size_t len);

  // Why the link was lost; empty while it is not, and at a capture's end.
  const std::string &lostReason() const { return lostReason_; }
  // The time of the bytes of the read just made, in microseconds since the
  // epoch: when they arrived, or a capture's recorded time.
  virtual uint64_t readTime() const { return nowMicros(); }
  // False for bytes that carry no time of their own (a raw capture, hex
  // text), whose readTime() means nothing.
  virtual bool timed() const { return true; }
  // Each read brings one datagram, whole.
  virtual bool datagrams() const { return false; }
  // Reads bring a byte or a few each, as a serial line does: a reader that
  // waits a little between them saves most of its reads.
  virtual bool trickles() const { return false; }

 protected:
  std::string lostReason_;
};

// The reading of a link, as decode, record and monitor share it.
struct Reading {
  // Asked before each read; false ends the reading (Ctrl-C always does).
  std::function<bool()> more;
  // How long the next read may wait; kReadWaitMs when not given.
  std::function<int()> waitMs;
  // Given the bytes of each read, none when nothing came in time.
  std::function<void(const uint8_t *bytes, size_t len)> take;
};

// Reads `link` into a buffer of `bufferSize` bytes until Ctrl-C, `more`
// says stop, or the link ends; true when it ended.
bool readLink(Link &link, const Reading &reading, size_t bufferSize);

}  // namespace qel

#endif
