// SPDX-License-Identifier: MIT
// What the tests of qel's captures and monitor share: qel run as a
// subprocess, files in the test's directory, generated telemetry and
// qel replay --pty.
#ifndef QEL_CAPTURE_TESTS_H
#define QEL_CAPTURE_TESTS_H

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "subprocess.h"
#include "telemetry_stream.h"

namespace qeltest {

using subprocess::Child;
using subprocess::Result;

inline std::string qelPath;
inline std::string workDir;
inline std::string captureModule;  // python/norvak_qel/capture.py

inline Result qel(const std::vector<std::string> &args) { return subprocess::run(qelPath, args); }

inline std::string pathFor(const std::string &name) { return workDir + "/" + name; }

inline std::string save(const std::string &name, const std::string &bytes) {
  std::ofstream(pathFor(name), std::ios::binary) << bytes;
  return pathFor(name);
}

inline std::string load(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline std::string telemetryBytes(uint64_t seed, size_t frames) {
  telemetry::StreamOptions options;
  options.frames = frames;
  options.damageRate = 0.05;
  const telemetry::Stream stream = telemetry::telemetryStream(seed, options);
  return {stream.bytes.begin(), stream.bytes.end()};
}

inline double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// qel replay --pty FILE, and the terminal it names.
struct Played {
  explicit Played(const std::vector<std::string> &args) {
    std::vector<std::string> full = {"replay", "--pty"};
    full.insert(full.end(), args.begin(), args.end());
    child = subprocess::start(qelPath, full);
    close(child.in);
    const std::string line = subprocess::readLines(child, 1, 10000);
    if (!line.empty()) {
      terminal = line.substr(0, line.size() - 1);
    }
  }
  Child child;
  std::string terminal;
};

}  // namespace qeltest

#endif
