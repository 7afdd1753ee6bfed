// SPDX-License-Identifier: MIT
// POSIX side: termios, poll, pseudo-terminals and signals. Windows side: the
// Win32 comm API and a console control handler. Both keep the same contract, so that qel behaves
// the same on both systems.
#include "serial_port.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "cli/errors.h"
#include "system_error.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

namespace qel {

const std::vector<long> &serialBaudRates() {
  static const std::vector<long> rates = {9600,   19200,  38400,  57600,
                                          115200, 230400, 460800, 921600};
  return rates;
}

std::string baudRatesText() {
  std::string text;
  for (long rate : serialBaudRates()) {
    text += (text.empty() ? "" : ", ") + std::to_string(rate);
  }
  return text;
}

long parseBaud(const std::string &text) {
  const std::vector<long> &rates = serialBaudRates();
  const auto rate =
      std::find_if(rates.begin(), rates.end(), [&](long r) { return std::to_string(r) == text; });
  if (rate == rates.end()) {
    throw UsageError{"--baud '" + text + "' is not one of " + baudRatesText()};
  }
  return *rate;
}

namespace {
volatile sig_atomic_t interruptedFlag = 0;
}  // namespace

bool interrupted() { return interruptedFlag != 0; }

#if defined(_WIN32)

const char *const kSerialDeviceExample = "COM3";

namespace {

// COM1 to COM9 open by their names; \\.\ reaches any port, COM10 and above
// included, so short names get it too.
std::string devicePath(const std::string &path) {
  if (path.rfind("\\\\", 0) == 0) {
    return path;
  }
  return "\\\\.\\" + path;
}

BOOL WINAPI onControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    interruptedFlag = 1;
    return TRUE;
  }
  return FALSE;
}

}  // namespace

SerialPort::SerialPort(const std::string &path, long baud) : path_(path) {
  SetLastError(0);
  handle_ = CreateFileA(devicePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                        OPEN_EXISTING, 0, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) {
    throw systemError(path, "cannot open");
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle_, &dcb)) {
    const IoError error = systemError(path, "not a serial device");
    CloseHandle(handle_);
    throw error;
  }
  dcb.BaudRate = static_cast<DWORD>(baud);
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = FALSE;
  // A read returns what has arrived at once, or waits up to kReadWaitMs for
  // the first byte; a write waits for the line.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = kReadWaitMs;
  // A write into a full queue gives up after kReadWaitMs, so that Ctrl-C is
  // seen; writeAll writes the rest.
  timeouts.WriteTotalTimeoutConstant = kReadWaitMs;
  if (!SetCommState(handle_, &dcb) || !SetCommTimeouts(handle_, &timeouts)) {
    const IoError error = systemError(path, "cannot configure");
    CloseHandle(handle_);
    throw error;
  }
}

SerialPort::~SerialPort() { CloseHandle(handle_); }

std::optional<size_t> SerialPort::readSome(uint8_t *buffer, size_t size, int waitMs) {
  // The timeout is the port's; a constant of 0 would change what a read
  // with the other two at MAXDWORD means, so 1 ms is the shortest.
  waitMs = waitMs < 1 ? 1 : waitMs > kReadWaitMs ? kReadWaitMs : waitMs;
  if (waitMs != readWaitMs_) {
    COMMTIMEOUTS timeouts{};
    if (!GetCommTimeouts(handle_, &timeouts)) {
      throw ioError(path_, "cannot read");
    }
    timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(waitMs);
    if (!SetCommTimeouts(handle_, &timeouts)) {
      throw ioError(path_, "cannot read");
    }
    readWaitMs_ = waitMs;
  }
  DWORD got = 0;
  // A pulled USB adapter fails every read from then on; a line whose other
  // end went away may read nothing, quietly, and only fails when asked for
  // its state.
  DWORD errors = 0;
  COMSTAT status{};
  if (!ReadFile(handle_, buffer, static_cast<DWORD>(size), &got, nullptr) ||
      (got == 0 && !ClearCommError(handle_, &errors, &status))) {
    lostReason_ = lastSystemError();
    return std::nullopt;
  }
  return got;
}

std::optional<size_t> SerialPort::writeSome(const uint8_t *bytes, size_t len) {
  DWORD written = 0;
  if (!WriteFile(handle_, bytes, static_cast<DWORD>(len), &written, nullptr)) {
    lostReason_ = lastSystemError();
    return std::nullopt;
  }
  return written;
}

void SerialPort::drain() {
  if (!FlushFileBuffers(handle_)) {
    throw systemError(path_, "cannot drain");
  }
}

const char *const kPseudoTerminalNote = " (POSIX only; refused on Windows)";

void requirePseudoTerminals(const char *option) {
  throw UsageError{std::string(option) +
                   " needs POSIX pseudo-terminals, which Windows lacks; replay to a COM port "
                   "with --device"};
}

PseudoTerminal::PseudoTerminal(long) { requirePseudoTerminals("--pty"); }
PseudoTerminal::~PseudoTerminal() = default;
bool PseudoTerminal::waitForReader() { return false; }
bool PseudoTerminal::readerPresent() { return false; }
std::optional<size_t> PseudoTerminal::writeSome(const uint8_t *, size_t) { return std::nullopt; }
std::optional<size_t> PseudoTerminal::readSome(uint8_t *, size_t, int) { return std::nullopt; }

void catchInterrupts() { SetConsoleCtrlHandler(onControl, TRUE); }

void binaryStandardInput() { _setmode(_fileno(stdin), _O_BINARY); }

void binaryStandardOutput() {
  fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

#else

const char *const kSerialDeviceExample = "/dev/ttyUSB0";

namespace {

std::optional<speed_t> speedOf(long baud) {
  switch (baud) {
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 921600:
      return B921600;
    default:
      return std::nullopt;
  }
}

// Raw 8N1: no translation, no echo, no flow control, a read returns as soon
// as one byte is there.
bool makeRaw(int fd, long baud) {
  termios tty{};
  if (tcgetattr(fd, &tty) != 0) {
    return false;
  }
  cfmakeraw(&tty);
  tty.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tty.c_cflag |= CS8 | CLOCAL | CREAD;
  tty.c_cc[VMIN] = 1;
  tty.c_cc[VTIME] = 0;
  const speed_t speed = speedOf(baud).value_or(B115200);
  return cfsetispeed(&tty, speed) == 0 && cfsetospeed(&tty, speed) == 0 &&
         tcsetattr(fd, TCSANOW, &tty) == 0;
}

// The errors of a read or write on a line whose other end or adapter is gone.
bool isLoss(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

void onSignal(int) { interruptedFlag = 1; }

}  // namespace

SerialPort::SerialPort(const std::string &path, long baud) : path_(path) {
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd_ < 0) {
    throw systemError(path, "cannot open");
  }
  termios probe{};
  if (tcgetattr(fd_, &probe) != 0) {
    const IoError error = systemError(path, "not a serial device");
    close(fd_);
    throw error;
  }
  if (!makeRaw(fd_, baud)) {
    const IoError error = systemError(path, "cannot configure");
    close(fd_);
    throw error;
  }
  // A write takes what the queue has room for and returns, so that none
  // blocks Ctrl-C; reads wait in poll anyway.
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

SerialPort::~SerialPort() { close(fd_); }

std::optional<size_t> SerialPort::readSome(uint8_t *buffer, size_t size, int waitMs) {
  // A read that may not wait goes straight to the descriptor, which never
  // blocks: its caller has waited already (the router, beside its clients),
  // and a poll more would cost each of its reads another call of the system.
  if (waitMs > 0) {
    pollfd p = {fd_, POLLIN, 0};
    const int ready = poll(&p, 1, readWaitWithin(waitMs));
    if (ready < 0 && errno != EINTR) {
      throw systemError(path_, "cannot read");
    }
    if (ready <= 0) {
      return 0;
    }
  }
  const ssize_t got = read(fd_, buffer, size);
  if (got > 0) {
    return static_cast<size_t>(got);
  }
  // Nothing waiting, or poll reported a line readable that has nothing to
  // read after all, as an emulated system may: the port is non-blocking, so
  // read says EAGAIN.
  if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
    return 0;
  }
  if (got == 0 || isLoss(errno)) {
    // A terminal reads 0 bytes once its line hung up.
    lostReason_ = got == 0 ? "the line hung up" : lastSystemError();
    return std::nullopt;
  }
  throw systemError(path_, "cannot read");
}

std::optional<size_t> SerialPort::writeSome(const uint8_t *bytes, size_t len) {
  // A full output queue would block write() past Ctrl-C, whose EINTR comes
  // only if the signal lands inside the call; waiting in poll lets the
  // caller look at the flag at least every kReadWaitMs.
  pollfd p = {fd_, POLLOUT, 0};
  const int ready = poll(&p, 1, kReadWaitMs);
  if (ready < 0 && errno != EINTR) {
    throw systemError(path_, "cannot write");
  }
  if (ready <= 0) {
    return 0;
  }
  const ssize_t written = write(fd_, bytes, len);
  if (written < 0) {
    if (errno == EINTR || errno == EAGAIN) {
      return 0;
    }
    if (isLoss(errno)) {
      lostReason_ = lastSystemError();
      return std::nullopt;
    }
    throw systemError(path_, "cannot write");
  }
  return static_cast<size_t>(written);
}

void SerialPort::drain() {
  // A pseudo-terminal has no transmitter to wait for.
  if (tcdrain(fd_) != 0 && errno != ENOTTY && errno != EINVAL && errno != EINTR) {
    throw systemError(path_, "cannot drain");
  }
}

const char *const kPseudoTerminalNote = "";

void requirePseudoTerminals(const char *) {}

PseudoTerminal::PseudoTerminal(long baud) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
      ptsname(master_) == nullptr) {
    const IoError error = systemError("pseudo-terminal", "cannot create");
    if (master_ >= 0) {
      close(master_);
    }
    throw error;
  }
  path_ = ptsname(master_);
  // Writes take what the reader's queue holds and never block Ctrl-C.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  // Raw before any reader opens it, so that no byte of the capture is ever
  // translated or echoed. Closing the slave here marks the master as having
  // no reader, which waitForReader() watches.
  const int slave = open(path_.c_str(), O_RDWR | O_NOCTTY);
  const bool raw = slave >= 0 && makeRaw(slave, baud);
  const IoError error = systemError(path_, "cannot configure");
  if (slave >= 0) {
    close(slave);
  }
  if (!raw) {
    close(master_);
    throw error;
  }
}

PseudoTerminal::~PseudoTerminal() { close(master_); }

bool PseudoTerminal::readerPresent() {
  pollfd p = {master_, POLLIN, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
    uint8_t dropped[256];
    if (read(master_, dropped, sizeof dropped) > 0) {
      return true;
    }
  }
  return (p.revents & POLLHUP) == 0;
}

bool PseudoTerminal::waitForReader() {
  while (!interrupted()) {
    if (readerPresent()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::optional<size_t> PseudoTerminal::writeSome(const uint8_t *bytes, size_t len) {
  // The reader is told by the hang-up alone: what it wrote stays for
  // readSome(), where a program that writes and reads at once (a host
  // answering qel unit) needs every byte of it.
  pollfd p = {master_, POLLOUT, 0};
  if (poll(&p, 1, kReadWaitMs) <= 0 || (p.revents & POLLHUP) != 0) {
    return (p.revents & POLLHUP) != 0 ? std::nullopt : std::optional<size_t>(0);
  }
  if ((p.revents & POLLOUT) == 0) {
    return 0;
  }
  const ssize_t written = write(master_, bytes, len);
  if (written < 0) {
    if (errno == EINTR || errno == EAGAIN) {
      return 0;
    }
    if (isLoss(errno)) {
      return std::nullopt;
    }
    throw systemError(path_, "cannot write");
  }
  return static_cast<size_t>(written);
}

std::optional<size_t> PseudoTerminal::readSome(uint8_t *buffer, size_t size, int waitMs) {
  waitMs = readWaitWithin(waitMs);
  pollfd p = {master_, POLLIN, 0};
  const int ready = poll(&p, 1, waitMs);
  if (ready < 0 && errno != EINTR) {
    throw systemError(path_, "cannot read");
  }
  if (ready <= 0) {
    return 0;
  }
  if ((p.revents & POLLIN) != 0) {
    const ssize_t got = read(master_, buffer, size);
    if (got > 0) {
      return static_cast<size_t>(got);
    }
    // As on a serial line, poll may announce bytes that read then does not
    // find: the master is non-blocking, so read says EAGAIN, and nothing came.
    // A master whose reader closed reads EIO, which the hang-up below tells.
    if (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK && !isLoss(errno)) {
      throw systemError(path_, "cannot read");
    }
  }
  if ((p.revents & POLLHUP) != 0) {
    // No reader: poll would say so at once, every time.
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    return std::nullopt;
  }
  return 0;
}

void catchInterrupts() {
  // No SA_RESTART: a blocking call returns EINTR and the loop sees the flag.
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void binaryStandardInput() {}
void binaryStandardOutput() {}

#endif

}  // namespace qel
