// SPDX-License-Identifier: MIT
// What the tests of the qel tool share: qel run as a subprocess, as a user
// runs it, files in the test's directory, a clock, a free loopback port,
// generated captures, and a pseudo-terminal on which a test plays the unit.
#ifndef QEL_TOOL_TESTS_H
#define QEL_TOOL_TESTS_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <stdio.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "subprocess.h"
#include "telemetry_stream.h"
#include "test_support.h"

namespace qeltool {

inline std::string qelPath;
inline std::string workDir;

using subprocess::Child;
using subprocess::Result;

inline Child start(const std::vector<std::string> &args) {
  return subprocess::start(qelPath, args);
}
inline Result runQel(const std::vector<std::string> &args, const std::string &input = "") {
  return subprocess::run(qelPath, args, input);
}

// A capture and the manifest of its valid frames, in qel decode's format.
struct Capture {
  std::string bytes;
  std::string manifest;
};

// `leadingZeros` zero bytes come first: runs of equal lines, which od folds.
inline Capture generatedCapture(uint64_t seed, size_t frames, size_t leadingZeros = 0) {
  telemetry::StreamOptions options;
  options.frames = frames;
  options.damageRate = 0.05;
  options.noiseRate = 0.1;
  options.noSyncInData = true;
  const telemetry::Stream stream = telemetry::telemetryStream(seed, options);
  Capture capture;
  capture.bytes.assign(leadingZeros, '\0');
  capture.bytes.append(stream.bytes.begin(), stream.bytes.end());
  for (const telemetry::Frame &frame : stream.frames) {
    capture.manifest += std::to_string(frame.offset + leadingZeros) + " " +
                        telemetry::kindName(frame.kind) + " " + hex(frame.bytes) + "\n";
  }
  return capture;
}

inline std::string pathFor(const std::string &name) { return workDir + "/" + name; }

inline std::string writeFile(const std::string &name, const std::string &bytes) {
  const std::string path = pathFor(name);
  std::ofstream file(path, std::ios::binary);
  file << bytes;
  EXPECT_TRUE(file) << path;
  return path;
}

inline std::string readFile(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline size_t lineCount(const std::string &text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Sixteen bytes a line, as od -An -tx1 prints them.
inline std::string odText(const std::string &bytes) {
  std::string text;
  char piece[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    snprintf(piece, sizeof piece, " %02x", static_cast<uint8_t>(bytes[i]));
    text += piece;
    if (i % 16 == 15) {
      text += "\n";
    }
  }
  return text + "\n";
}

// Runs a shell command line, for pipelines and redirections as a user
// types them; "$0" is the qel under test.
inline Result runShell(const std::string &line) {
  return subprocess::run("/bin/sh", {"-c", line, qelPath});
}

// Reads the child's standard error until it holds a line.
inline std::string readErrorLine(Child &child, int timeoutMs) {
  std::string err;
  char c;
  while (err.empty() || err.back() != '\n') {
    pollfd p = {child.err, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0 || read(child.err, &c, 1) != 1) {
      break;
    }
    err += c;
  }
  return err;
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A free loopback port: the one the system gives an unbound socket.
inline sockaddr_in freeLoopbackPort() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const int probe = socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&address), size), 0);
  EXPECT_EQ(getsockname(probe, reinterpret_cast<sockaddr *>(&address), &size), 0);
  close(probe);
  return address;
}

// qel reads a pseudo-terminal as it reads a serial port: the test plays the
// unit on the master side.
class PseudoTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // qel must not inherit the master: closing it is how a test pulls the
    // device away.
    ASSERT_EQ(fcntl(master, F_SETFD, FD_CLOEXEC), 0);
    ASSERT_EQ(fcntl(slave, F_SETFD, FD_CLOEXEC), 0);
    // Raw from the start, so nothing written before qel configures the line
    // is translated or echoed.
    termios tty{};
    ASSERT_EQ(tcgetattr(slave, &tty), 0);
    cfmakeraw(&tty);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &tty), 0);
  }

  void TearDown() override {
    if (master >= 0) {
      close(master);
    }
    close(slave);
  }

  int master = -1;
  int slave = -1;
  char name[256] = {};
};

}  // namespace qeltool

#endif
