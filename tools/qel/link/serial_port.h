// SPDX-License-Identifier: MIT
// The serial line and what goes with it: a serial port in raw 8N1 mode, a
// pseudo-terminal for replaying captures (POSIX only), Ctrl-C and binary
// standard input and output.
#ifndef QEL_SERIAL_PORT_H
#define QEL_SERIAL_PORT_H

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "link.h"

namespace qel {

// The rates every port of both systems can be set to.
const std::vector<long> &serialBaudRates();
// The rates of serialBaudRates(), comma-separated.
std::string baudRatesText();
// One of serialBaudRates(), given as --baud; throws UsageError.
long parseBaud(const std::string &text);

// How the help names a serial device of this system.
extern const char *const kSerialDeviceExample;

class SerialPort : public Link {
 public:
  // Opens the port for reading and writing (setting a line up needs both
  // rights on some drivers, wine's among them) and configures it at `baud`,
  // one of serialBaudRates(); throws IoError.
  SerialPort(const std::string &path, long baud);
  ~SerialPort() override;
  SerialPort(const SerialPort &) = delete;
  SerialPort &operator=(const SerialPort &) = delete;

  const std::string &name() const override { return path_; }
  // A device that went away is lost; a line whose other end hung up too.
  std::optional<size_t> readSome(uint8_t *buffer, size_t size, int waitMs = kReadWaitMs) override;
  std::optional<size_t> writeSome(const uint8_t *bytes, size_t len) override;
  bool trickles() const override { return true; }
  // Waits until the bytes written have left; throws IoError.
  void drain();
#if !defined(_WIN32)
  // For a wait on the line beside other descriptors (waitReadable).
  int descriptor() const { return fd_; }
#endif

 private:
  std::string path_;
#if defined(_WIN32)
  void *handle_;
  int readWaitMs_ = kReadWaitMs;  // the port's read timeout, as last set
#else
  int fd_;
#endif
};

// POSIX has pseudo-terminals, Windows does not. How the help qualifies an
// option that makes one: empty where they exist.
extern const char *const kPseudoTerminalNote;
// Throws UsageError naming `option` and what to use instead where there are
// none; returns where there are.
void requirePseudoTerminals(const char *option);

// The master side of a new pseudo-terminal in raw mode, for a program that
// opens the slave side as it would open a serial port. It writes to that
// program; what the program writes is read by readSome(), or dropped by
// readerPresent() and waitForReader().
class PseudoTerminal : public Link {
 public:
  // Throws IoError, and UsageError where there are no pseudo-terminals.
  explicit PseudoTerminal(long baud);
  ~PseudoTerminal() override;
  PseudoTerminal(const PseudoTerminal &) = delete;
  PseudoTerminal &operator=(const PseudoTerminal &) = delete;

  // The slave side's path, which the program opens.
  const std::string &name() const override { return path_; }
  // Waits until a program holds the slave side open; false on Ctrl-C.
  bool waitForReader();
  // True while a program holds the slave side open. Reads and drops what
  // that program wrote, so that its writes never block.
  bool readerPresent();
  // What the reader's input queue takes within kReadWaitMs; nullopt when
  // the reader closed. What the reader wrote is left for readSome().
  std::optional<size_t> writeSome(const uint8_t *bytes, size_t len) override;
  // What the reader wrote, up to `size` bytes: 0 when nothing came within
  // `waitMs`, nullopt while no program holds the slave side open, which one
  // may open again.
  std::optional<size_t> readSome(uint8_t *buffer, size_t size, int waitMs = kReadWaitMs) override;

 private:
  int master_ = -1;
  std::string path_;
};

// Make standard input and output carry bytes unchanged; on Windows text mode
// would turn each 0A written into 0D 0A and end a read at the first 1A.
void binaryStandardInput();
void binaryStandardOutput();

}  // namespace qel

#endif
