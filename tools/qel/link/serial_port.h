// SPDX-License-Identifier: MIT
// The serial line and the console, the only parts of qel that differ between
// POSIX and Windows: a serial port in raw 8N1 mode, a pseudo-terminal for
// replaying captures (POSIX only), Ctrl-C and binary standard output.
#ifndef QEL_SERIAL_PORT_H
#define QEL_SERIAL_PORT_H

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace qel {

// The rates every port of both systems can be set to.
const std::vector<long> &serialBaudRates();
// The rates of serialBaudRates(), comma-separated.
std::string baudRatesText();
// One of serialBaudRates(), given as --baud; throws UsageError.
long parseBaud(const std::string &text);

// How the help names a serial device of this system.
extern const char *const kSerialDeviceExample;

// A read waits at most this long, so that loops can watch for Ctrl-C and
// for their own deadlines.
constexpr int kReadWaitMs = 100;

class SerialPort {
 public:
  // Opens the port for reading and writing (setting a line up needs both
  // rights on some drivers, wine's among them) and configures it at `baud`,
  // one of serialBaudRates(); throws IoError.
  SerialPort(const std::string &path, long baud);
  ~SerialPort();
  SerialPort(const SerialPort &) = delete;
  SerialPort &operator=(const SerialPort &) = delete;

  // What arrived, up to `size` bytes: 0 when nothing came within `waitMs`
  // (at most kReadWaitMs) or Ctrl-C was pressed, nullopt when the device
  // went away (lostReason() says how). Other failures throw IoError.
  std::optional<size_t> readSome(uint8_t *buffer, size_t size, int waitMs = kReadWaitMs);
  // Writes every byte, or stops early on Ctrl-C; false when the device went
  // away. Other failures throw IoError.
  bool writeAll(const uint8_t *bytes, size_t len);
  // Writes what the line takes within kReadWaitMs, whether or not Ctrl-C was
  // pressed: the count, or nullopt when the device went away.
  std::optional<size_t> writeSome(const uint8_t *bytes, size_t len);
  // Waits until the bytes written have left; throws IoError.
  void drain();

  const std::string &path() const { return path_; }
  const std::string &lostReason() const { return lostReason_; }
#if !defined(_WIN32)
  // For a wait on the line beside other descriptors (waitReadable).
  int descriptor() const { return fd_; }
#endif

 private:
  std::string path_;
  std::string lostReason_;
#if defined(_WIN32)
  void *handle_;
  int readWaitMs_ = kReadWaitMs;  // the port's read timeout, as last set
#else
  int fd_;
#endif
};

#if !defined(_WIN32)
// The master side of a new pseudo-terminal in raw mode, for a program that
// opens the slave side as it would open a serial port.
class PseudoTerminal {
 public:
  explicit PseudoTerminal(long baud);  // throws IoError
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal &) = delete;
  PseudoTerminal &operator=(const PseudoTerminal &) = delete;

  const std::string &path() const { return path_; }
  // Waits until a program holds the slave side open; false on Ctrl-C.
  bool waitForReader();
  // True while a program holds the slave side open. Reads and drops what
  // that program wrote, so that its writes never block.
  bool readerPresent();
  // Writes what the reader's input queue takes within kReadWaitMs: the count
  // written, or nullopt when the reader closed.
  std::optional<size_t> writeSome(const uint8_t *bytes, size_t len);

 private:
  int master_ = -1;
  std::string path_;
};
#endif

// Lets Ctrl-C (and SIGTERM on POSIX) end waits and reads instead of the
// process, so that commands can print their summary.
void catchInterrupts();
bool interrupted();

// Make standard input and output carry bytes unchanged; on Windows text mode
// would turn each 0A written into 0D 0A and end a read at the first 1A.
void binaryStandardInput();
void binaryStandardOutput();

}  // namespace qel

#endif
