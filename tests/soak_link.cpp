// SPDX-License-Identifier: MIT
// Soak test of a whole link under faults. A unit thread writes state, target
// and reply frames into a pseudo-terminal at the pace of 921600 baud; the host
// thread reads the other end, set to 921600 baud, raw, and feeds every byte to
// the combined decoder and to the reply decoder. The unit damages some frames
// (dropped bytes, a flipped bit, noise inside the frame), sends bursts of
// noise between frames, pauses, and hangs the line up and opens a new one;
// the host reopens it and carries on with the same decoders.
//
// The expectation is exact: every frame sent undamaged is reported, in order
// and byte for byte, and nothing else is. It holds by construction:
// - no data byte, length byte or noise byte is the sync byte 0xEE or one bit
//   away from it, and no checksum is 0xEE, so a decoder only ever starts at a
//   frame's first byte;
// - a damaged frame is followed by filler (zeros) long enough for any frame a
//   decoder started in it to complete, which returns the decoders to hunting;
// - damage that the literal byte-at-a-time model (fed the damaged frame and
//   its filler) would accept is drawn again, so no damaged frame can pass its
//   checksum by chance;
// - the line is only hung up once the host has read every byte sent.
//
// Usage: soak_link [SECONDS] [SEED]   (default 5 seconds)
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "norvak_qel_common.h"
#include "reference_model.h"
#include "telemetry_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int kBaud = 921600;
constexpr double kBytesPerSecond = kBaud / 10.0;  // 8 data bits, start and stop
constexpr size_t kFiller = NORVAK_QEL_REPLY_BUFFER_SIZE;
constexpr int kKinds = 3;  // state, target, reply
const char *const kNames[kKinds] = {"state", "target", "reply"};

bool nearSync(uint8_t byte) {
  const auto diff = static_cast<uint8_t>(byte ^ 0xEE);
  return (diff & (diff - 1)) == 0;  // 0xEE itself or one bit away
}

uint8_t safeByte(telemetry::Rng &rng) {
  uint8_t byte = rng.byte();
  while (nearSync(byte)) {
    byte = rng.byte();
  }
  return byte;
}

// A valid frame of `kind` whose bytes after the kind byte never start a frame.
Bytes makeFrame(telemetry::Rng &rng, int kind) {
  Bytes frame;
  do {
    if (kind == 2) {
      auto len = static_cast<uint8_t>(rng.below(124));
      while (nearSync(len)) {
        len = static_cast<uint8_t>(rng.below(124));
      }
      frame = {0xEE, NORVAK_QEL_KIND_REPLY, safeByte(rng), len};
      for (int i = 0; i < len; ++i) {
        frame.push_back(safeByte(rng));
      }
    } else {
      frame = {0xEE,
               static_cast<uint8_t>(kind == 0 ? NORVAK_QEL_KIND_STATE : NORVAK_QEL_KIND_TARGET)};
      while (frame.size() < NORVAK_QEL_RECORD_SIZE - 1) {
        frame.push_back(safeByte(rng));
      }
    }
    frame.push_back(telemetry::sum8(frame.data(), frame.size()));
  } while (frame.back() == 0xEE);
  return frame;
}

enum Fault { kDrop, kFlip, kNoiseInside, kFaultKinds };

// The frame with one fault, as it goes on the line.
Bytes damage(telemetry::Rng &rng, const Bytes &frame, Fault fault) {
  Bytes bytes = frame;
  switch (fault) {
    case kDrop:
      for (uint32_t n = 1 + rng.below(3); n > 0; --n) {
        bytes.erase(bytes.begin() + rng.below(static_cast<uint32_t>(bytes.size())));
      }
      break;
    case kFlip:
      bytes[rng.below(static_cast<uint32_t>(bytes.size()))] ^=
          static_cast<uint8_t>(1U << rng.below(8));
      break;
    default: {
      Bytes noise(1 + rng.below(20));
      for (uint8_t &b : noise) {
        b = safeByte(rng);
      }
      const auto at = bytes.begin() + 1 + rng.below(static_cast<uint32_t>(bytes.size()) - 1);
      bytes.insert(at, noise.begin(), noise.end());
    }
  }
  return bytes;
}

// Whether decoders that are hunting, fed `bytes`, report nothing and end up
// hunting again: checked with the literal model, not with the library.
bool surelyRejected(const Bytes &bytes) {
  model::CombinedDecoder combined;
  model::ReplyDecoder reply;
  uint8_t state[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_STATE};
  uint8_t target[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_TARGET};
  uint8_t out[NORVAK_QEL_REPLY_BUFFER_SIZE];
  return combined.feed(state, target, bytes.data(), bytes.size()) == 0 &&
         reply.feed(out, bytes.data(), bytes.size()) == 0 && combined.recv_len == 0 &&
         reply.recv_len == 0;
}

struct PtyPair {
  int master = -1;
  std::string slave;
};

PtyPair openPty() {
  PtyPair pty;
  pty.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) {
    perror("posix_openpt");
    exit(2);
  }
  pty.slave = ptsname(pty.master);
  return pty;
}

// What the two threads share. The unit enqueues each undamaged frame before
// it writes it; the host takes them off as the decoders report them.
struct Link {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Bytes> expected[kKinds];
  std::string slave;       // the line the host should have open
  int generation = 0;      // bumped at every new line
  int hostGeneration = 0;  // the line the host has open and set up
  bool unitDone = false;
  std::atomic<long long> sent{0};
  std::atomic<long long> received{0};
  long long reported[kKinds] = {};
  long long mismatches = 0;
  std::string firstMismatch;
};

void report(Link &link, int kind, const uint8_t *frame, size_t len) {
  std::lock_guard<std::mutex> lock(link.mutex);
  ++link.reported[kind];
  std::deque<Bytes> &queue = link.expected[kind];
  if (!queue.empty() && queue.front() == Bytes(frame, frame + len)) {
    queue.pop_front();
    return;
  }
  if (link.mismatches++ == 0) {
    link.firstMismatch =
        std::string(kNames[kind]) + " frame reported that was not the next one sent undamaged";
  }
}

int openLine(const std::string &path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  termios tio{};
  if (fd < 0 || tcgetattr(fd, &tio) != 0) {
    perror(path.c_str());
    exit(2);
  }
  cfmakeraw(&tio);
  cfsetispeed(&tio, B921600);
  cfsetospeed(&tio, B921600);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    perror("tcsetattr");
    exit(2);
  }
  return fd;
}

// The host: reads whatever arrives and feeds it on, in pieces short enough
// that no call completes two frames of a kind, so every report is counted.
void host(Link &link) {
  uint8_t state[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_STATE};
  uint8_t target[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_TARGET};
  uint8_t reply[NORVAK_QEL_REPLY_BUFFER_SIZE];
  int fd = -1;
  uint8_t buffer[4096];
  for (;;) {
    // The unit finishes only once the host has read every byte it sent.
    if (fd < 0) {
      std::unique_lock<std::mutex> lock(link.mutex);
      link.changed.wait(lock,
                        [&] { return link.unitDone || link.generation != link.hostGeneration; });
      if (link.unitDone) {
        break;
      }
      fd = openLine(link.slave);
      link.hostGeneration = link.generation;
      link.changed.notify_all();
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) {
      std::lock_guard<std::mutex> lock(link.mutex);
      if (link.unitDone) {
        break;
      }
      continue;
    }
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) {
        continue;
      }
      // The unit hung up: wait for the next line.
      close(fd);
      fd = -1;
      continue;
    }
    for (ssize_t at = 0; at < n; at += NORVAK_QEL_RECORD_SIZE) {
      const auto piece = static_cast<uint8_t>(std::min<ssize_t>(n - at, NORVAK_QEL_RECORD_SIZE));
      const int kinds = norvak_qelMsgDecodeStateAndTarget(state, target, buffer + at, piece);
      if (kinds & NORVAK_QEL_GOT_STATE) {
        report(link, 0, state, NORVAK_QEL_RECORD_SIZE);
      }
      if (kinds & NORVAK_QEL_GOT_TARGET) {
        report(link, 1, target, NORVAK_QEL_RECORD_SIZE);
      }
    }
    for (ssize_t at = 0; at < n; at += 5) {
      const auto piece = static_cast<uint8_t>(std::min<ssize_t>(n - at, 5));
      if (norvak_qelMsgDecodeCmdReply(reply, buffer + at, piece) != 0) {
        report(link, 2, reply, static_cast<size_t>(NORVAK_QEL_REPLY_SIZE(reply[3])));
      }
    }
    link.received += n;
  }
  if (fd >= 0) {
    close(fd);
  }
}

struct UnitCounts {
  long long sent[kKinds] = {};
  long long damaged[kKinds] = {};
  long long faults[kFaultKinds] = {};
  long long redrawn = 0;
  long long noiseBursts = 0;
  long long pauses = 0;
  long long hangUps = 0;
};

class Unit {
 public:
  Unit(Link &link, uint64_t seed, double seconds)
      : link_(link), rng_(seed), seconds_(seconds), start_(Clock::now()) {}

  UnitCounts run() {
    newLine();
    // A pause and a hang-up in every run, then one of each every 20 seconds.
    double nextPause = seconds_ * 0.3;
    double nextHangUp = seconds_ * 0.6;
    while (elapsed() < seconds_) {
      const int kind = static_cast<int>(rng_.below(kKinds));
      const Bytes frame = makeFrame(rng_, kind);
      ++counts_.sent[kind];
      if (rng_.chance(0.03)) {
        sendDamaged(frame, kind);
      } else {
        {
          std::lock_guard<std::mutex> lock(link_.mutex);
          link_.expected[kind].push_back(frame);
        }
        // Pauses and hang-ups fall inside a frame, which must survive them.
        const size_t cut = rng_.below(static_cast<uint32_t>(frame.size()));
        send(frame.data(), cut);
        if (elapsed() >= nextPause) {
          std::this_thread::sleep_for(std::chrono::milliseconds(200 + rng_.below(300)));
          ++counts_.pauses;
          nextPause += 20;
          resumePace();
        }
        if (elapsed() >= nextHangUp) {
          hangUp();
          nextHangUp += 20;
          resumePace();
        }
        send(frame.data() + cut, frame.size() - cut);
      }
      if (rng_.chance(0.01)) {
        Bytes noise(1 + rng_.below(200));
        for (uint8_t &b : noise) {
          b = safeByte(rng_);
        }
        send(noise.data(), noise.size());
        ++counts_.noiseBursts;
      }
    }
    waitUntilRead();
    {
      std::lock_guard<std::mutex> lock(link_.mutex);
      link_.unitDone = true;
      link_.changed.notify_all();
    }
    close(master_);
    return counts_;
  }

 private:
  double elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

  void sendDamaged(const Bytes &frame, int kind) {
    Bytes bytes;
    for (;;) {
      const auto fault = static_cast<Fault>(rng_.below(kFaultKinds));
      bytes = damage(rng_, frame, fault);
      bytes.resize(bytes.size() + kFiller, 0x00);
      if (surelyRejected(bytes)) {
        ++counts_.faults[fault];
        break;
      }
      ++counts_.redrawn;
    }
    ++counts_.damaged[kind];
    send(bytes.data(), bytes.size());
  }

  // Writes at the line's pace: never ahead of what 921600 baud would carry
  // since the start.
  void send(const uint8_t *data, size_t len) {
    while (len > 0) {
      const auto due = static_cast<long long>(elapsed() * kBytesPerSecond) - paced_;
      if (due <= 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        continue;
      }
      const size_t now = std::min<size_t>(len, static_cast<size_t>(due));
      const ssize_t n = write(master_, data, now);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) {
          continue;
        }
        perror("write");
        exit(2);
      }
      data += n;
      len -= static_cast<size_t>(n);
      paced_ += n;
      link_.sent += n;
    }
  }

  // After a pause the line carries on at its pace rather than catching up.
  void resumePace() { paced_ = static_cast<long long>(elapsed() * kBytesPerSecond); }

  void waitUntilRead() {
    while (link_.received != link_.sent) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Opens a new line and waits until the host has it open and raw, since
  // bytes written before that would meet the terminal's default settings.
  void newLine() {
    const PtyPair pty = openPty();
    std::unique_lock<std::mutex> lock(link_.mutex);
    master_ = pty.master;
    link_.slave = pty.slave;
    ++link_.generation;
    link_.changed.notify_all();
    link_.changed.wait(lock, [&] { return link_.hostGeneration == link_.generation; });
  }

  // Hangs up once the host has read every byte: closing the master drops
  // whatever the line still buffers.
  void hangUp() {
    waitUntilRead();
    const int old = master_;
    ++counts_.hangUps;
    close(old);
    newLine();
  }

  Link &link_;
  telemetry::Rng rng_;
  double seconds_;
  Clock::time_point start_;
  int master_ = -1;
  long long paced_ = 0;
  UnitCounts counts_;
};

}  // namespace

int main(int argc, char **argv) {
  const double seconds = argc > 1 ? atof(argv[1]) : 5.0;
  const uint64_t seed = argc > 2 ? strtoull(argv[2], nullptr, 0) : 2024;
  if (seconds <= 0) {
    fprintf(stderr, "usage: soak_link [SECONDS] [SEED]\n");
    return 2;
  }
  Link link;
  std::thread hostThread(host, std::ref(link));
  Unit unit(link, seed, seconds);
  const UnitCounts counts = unit.run();
  hostThread.join();

  long long missing = 0;
  printf("soak: %.0f s at %d baud, %lld bytes, seed %llu\n", seconds, kBaud,
         static_cast<long long>(link.sent), static_cast<unsigned long long>(seed));
  printf(
      "faults: %lld frames with dropped bytes, %lld with a flipped bit, %lld with noise inside "
      "(%lld drawn again); %lld noise bursts, %lld pauses, %lld hang-ups\n",
      counts.faults[kDrop], counts.faults[kFlip], counts.faults[kNoiseInside], counts.redrawn,
      counts.noiseBursts, counts.pauses, counts.hangUps);
  for (int kind = 0; kind < kKinds; ++kind) {
    const long long undamaged = counts.sent[kind] - counts.damaged[kind];
    printf("%-6s sent %lld, damaged %lld, reported %lld of %lld undamaged\n", kNames[kind],
           counts.sent[kind], counts.damaged[kind], link.reported[kind], undamaged);
    missing += static_cast<long long>(link.expected[kind].size());
  }
  if (link.mismatches > 0) {
    printf("FAILED: %lld unexpected reports; first: %s\n", link.mismatches,
           link.firstMismatch.c_str());
  }
  if (missing > 0) {
    printf("FAILED: %lld undamaged frames never reported\n", missing);
  }
  const bool exact = link.mismatches == 0 && missing == 0 && counts.hangUps > 0 &&
                     counts.pauses > 0 && counts.faults[kDrop] > 0 && counts.faults[kFlip] > 0 &&
                     counts.faults[kNoiseInside] > 0;
  if (!exact && link.mismatches == 0 && missing == 0) {
    printf("FAILED: the run was too short to inject every kind of fault\n");
  }
  return exact ? 0 : 1;
}
