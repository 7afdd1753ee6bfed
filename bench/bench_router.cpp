// SPDX-License-Identifier: MIT
// qel router beside socat, in one run: how long a telemetry frame takes from
// the unit's pseudo-terminal to a client's datagram, at the median and the
// 99th percentile, and what each costs of one core, with 1, 8 and 32
// loopback clients. The unit sends numbered state frames at 50 Hz and
// target frames at 10 Hz, as the turret's schedule does, on a line set to
// 921,600 baud; each frame's latency runs from the return of its write to
// the return of the client's read of the datagram that completes it.
//
// socat sends to one address: UDP-SENDTO for one client, and for several
// the one way it reaches them all, a loopback multicast group they join.
// Beside them a relay of the benchmark's own sends each read of the line
// to every client at one sendmmsg, doing nothing else: the least any relay
// that sends to each client itself can cost, and so what the system's
// own sends leave of the router's time beside socat's multicast. And the
// router with --multicast sends to the group as socat does, its members
// joining it as socat's do and saying hello to the router's port besides,
// as its clients would to send commands.
//
// Usage: bench_router QEL [SECONDS [ROUNDS [CLIENTS...]]] (socat from PATH):
// each tool runs ROUNDS times SECONDS, taking turns with the others, at each
// count of clients given (1, 8 and 32 when none is).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "telemetry_stream.h"

namespace {

using bench::cpuSeconds;
using bench::makeRaw;
using bench::percentile;
using bench::spawn;

constexpr int kStateHz = 50;
constexpr int kTargetHz = 10;
constexpr const char *kGroup = "239.255.42.1";

int64_t realtimeNanos() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

using telemetry::sum8;

// A state or target frame carrying `n`, no 0xEE past its sync byte.
std::vector<uint8_t> numbered(uint32_t n, uint8_t kind) {
  std::vector<uint8_t> f(32, 0);
  f[0] = 0xEE;
  f[1] = kind;
  for (size_t i = 0; i < 5; ++i) {
    f[2 + i] = static_cast<uint8_t>((n >> (7 * i)) & 0x7F);
  }
  f[31] = sum8(f.data(), 31);
  while (f[31] == 0xEE) {
    ++f[30];
    f[31] = sum8(f.data(), 31);
  }
  return f;
}

int boundSocket(const char *address, int port, bool group) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  const int on = 1;
  if (group) {
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &a.sin_addr);
  if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    perror("bench_router: bind");
    exit(1);
  }
  if (group) {
    ip_mreq m{};
    inet_pton(AF_INET, kGroup, &m.imr_multiaddr);
    inet_pton(AF_INET, "127.0.0.1", &m.imr_interface);
    setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
  }
  return s;
}

int freePort() {
  const int s = boundSocket("127.0.0.1", 0, false);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

struct Result {
  std::vector<double> micros;
  uint64_t expected = 0;  // frames times clients
  double cpuPercent = 0;
};

enum class Tool { kRouter, kRouterMulticast, kSocatSendTo, kSocatMulticast, kSocatDevice, kRelay };

const char *toolName(Tool tool) {
  switch (tool) {
    case Tool::kRouter:
      return "qel router";
    case Tool::kRouterMulticast:
      return "qel router --multicast";
    case Tool::kSocatSendTo:
      return "socat UDP-SENDTO";
    case Tool::kSocatDevice:
      return "socat device";
    case Tool::kRelay:
      return "sendmmsg relay";
    default:
      return "socat multicast";
  }
}

// The relay, in a process of its own so that its time is its own: each
// read of `device` goes to every one of `clients` as one datagram, at one
// sendmmsg, until SIGTERM.
pid_t relay(const std::string &device, const std::vector<int> &clients) {
  std::vector<sockaddr_in> to(clients.size());
  for (size_t i = 0; i < clients.size(); ++i) {
    socklen_t len = sizeof to[i];
    getsockname(clients[i], reinterpret_cast<sockaddr *>(&to[i]), &len);
  }
  const pid_t pid = fork();
  if (pid != 0) {
    return pid;
  }
  const int line = open(device.c_str(), O_RDWR | O_NOCTTY);
  makeRaw(line);
  const int out = socket(AF_INET, SOCK_DGRAM, 0);
  uint8_t buffer[65536];
  iovec piece = {buffer, 0};
  std::vector<mmsghdr> messages(to.size());
  for (size_t i = 0; i < to.size(); ++i) {
    messages[i] = {};
    messages[i].msg_hdr.msg_name = &to[i];
    messages[i].msg_hdr.msg_namelen = sizeof to[i];
    messages[i].msg_hdr.msg_iov = &piece;
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  pollfd wait = {line, POLLIN, 0};
  while (poll(&wait, 1, -1) >= 0) {
    const ssize_t n = read(line, buffer, sizeof buffer);
    if (n <= 0) {
      _exit(n == 0 ? 0 : 1);
    }
    piece.iov_len = static_cast<size_t>(n);
    sendmmsg(out, messages.data(), static_cast<unsigned>(messages.size()), MSG_DONTWAIT);
  }
  _exit(1);
}

Result measure(Tool tool, const std::string &qel, int clients, double seconds,
               const std::string &work) {
  const int port = freePort();
  const bool router = tool == Tool::kRouter || tool == Tool::kRouterMulticast;
  const bool group = tool == Tool::kSocatMulticast || tool == Tool::kRouterMulticast;
  std::vector<int> sockets;
  for (int i = 0; i < clients; ++i) {
    // socat sends to the port; the router's and the relay's clients take any.
    const int at = tool == Tool::kRouter || tool == Tool::kRelay ? 0 : port;
    sockets.push_back(boundSocket(group ? kGroup : "127.0.0.1", at, group));
  }
  // Where the clients say hello to the router: their own sockets, or beside
  // a member of the group, a socket of its own at the router's --listen.
  std::vector<int> hellos = sockets;
  int listen = port;
  if (tool == Tool::kRouterMulticast) {
    listen = freePort();
    for (int &s : hellos) {
      s = boundSocket("127.0.0.1", 0, false);
    }
  }
  int unit = -1;
  pid_t pid = -1;
  if (router || tool == Tool::kSocatDevice || tool == Tool::kRelay) {
    int slave = -1;
    openpty(&unit, &slave, nullptr, nullptr, nullptr);
    makeRaw(slave);
    const std::string path = ttyname(slave);
    close(slave);
    fcntl(unit, F_SETFD, FD_CLOEXEC);
    if (tool == Tool::kRelay) {
      pid = relay(path, sockets);
    } else if (router) {
      std::vector<std::string> args = {qel,      "router", "--device", path,
                                       "--baud", "921600", "--listen", std::to_string(listen),
                                       "--idle", "600"};
      if (group) {
        args.insert(args.end(), {"--multicast", std::string(kGroup) + ":" + std::to_string(port)});
      }
      pid = spawn(args);
    } else {
      pid = spawn({"socat", "-u", "OPEN:" + path + ",raw,echo=0,b921600",
                   "UDP-SENDTO:127.0.0.1:" + std::to_string(port)});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(listen));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    for (int s : hellos) {
      const uint8_t hello = 0;
      sendto(s, &hello, 1, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
  } else {
    const std::string link = work + "/socat_pty";
    unlink(link.c_str());
    const std::string out = group ? "UDP-DATAGRAM:" + std::string(kGroup) + ":" +
                                        std::to_string(port) +
                                        ",ip-multicast-if=127.0.0.1,ip-multicast-loop=1"
                                  : "UDP-SENDTO:127.0.0.1:" + std::to_string(port);
    pid = spawn({"socat", "-u", "PTY,link=" + link + ",raw,echo=0,b921600", out});
    struct stat st;
    for (int i = 0; i < 200 && lstat(link.c_str(), &st) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    unit = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    makeRaw(unit);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  const int total = static_cast<int>(seconds * (kStateHz + kTargetHz));
  // Written here, read by the receiver as frames arrive.
  std::vector<std::atomic<int64_t>> written(static_cast<size_t>(total) + 1);
  std::atomic<bool> done{false};
  Result result;
  result.expected = static_cast<uint64_t>(total) * static_cast<uint64_t>(clients);
  // One thread a client, as each would be a program of its own; a frame's
  // time is when its client's read returned with it.
  std::vector<std::vector<double>> samples(sockets.size());
  std::vector<std::thread> receivers;
  for (size_t i = 0; i < sockets.size(); ++i) {
    receivers.emplace_back([&, i] {
      const timeval wait = {0, 50000};
      setsockopt(sockets[i], SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      std::vector<uint8_t> held;
      uint8_t buffer[65536];
      while (!done) {
        const ssize_t n = recv(sockets[i], buffer, sizeof buffer, 0);
        if (n <= 0) {
          continue;
        }
        const int64_t at = realtimeNanos();
        held.insert(held.end(), buffer, buffer + n);
        size_t from = 0;
        while (held.size() - from >= 32) {
          const uint8_t *f = held.data() + from;
          if (f[0] != 0xEE || sum8(f, 31) != f[31]) {
            ++from;
            continue;
          }
          uint32_t number = 0;
          for (size_t k = 0; k < 5; ++k) {
            number |= static_cast<uint32_t>(f[2 + k]) << (7 * k);
          }
          if (number < written.size() && written[number].load() != 0) {
            samples[i].push_back(static_cast<double>(at - written[number].load()) / 1000.0);
          }
          from += 32;
        }
        held.erase(held.begin(), held.begin() + static_cast<long>(from));
      }
    });
  }

  const double cpuBefore = cpuSeconds(pid);
  const auto start = std::chrono::steady_clock::now();
  int state = 0;
  int target = 0;
  for (int n = 0; n < total; ++n) {
    // The next frame due of the two schedules.
    const double stateDue = static_cast<double>(state) / kStateHz;
    const double targetDue = static_cast<double>(target) / kTargetHz;
    const bool isState = stateDue <= targetDue;
    const double due = isState ? stateDue : targetDue;
    (isState ? state : target)++;
    std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::duration<double>(due)));
    const std::vector<uint8_t> f = numbered(static_cast<uint32_t>(n + 1), isState ? 0x16 : 0x18);
    // Stamped before the write: a frame may reach a client before the
    // write returns.
    written[static_cast<size_t>(n + 1)] = realtimeNanos();
    if (write(unit, f.data(), f.size()) != static_cast<ssize_t>(f.size())) {
      perror("bench_router: write");
    }
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.cpuPercent = 100.0 * (cpuSeconds(pid) - cpuBefore) / wall;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  done = true;
  for (size_t i = 0; i < receivers.size(); ++i) {
    receivers[i].join();
    result.micros.insert(result.micros.end(), samples[i].begin(), samples[i].end());
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(unit);
  for (int s : sockets) {
    close(s);
  }
  if (hellos != sockets) {
    for (int s : hellos) {
      close(s);
    }
  }
  return result;
}

}  // namespace

int main(int argc, char **argv) {
  const bench::Arguments given = bench::arguments(argc, argv, 4.0, 5);
  const std::string &qel = given.qel;
  const double seconds = given.seconds;
  const int rounds = given.rounds;
  // The counts of clients to run at follow the rounds.
  std::vector<int> counts;
  for (int i = 4; i < argc; ++i) {
    counts.push_back(std::max(1, atoi(argv[i])));
  }
  if (counts.empty()) {
    counts = {1, 8, 32};
  }
  char work[] = "/tmp/bench_router_XXXXXX";
  if (mkdtemp(work) == nullptr) {
    perror("bench_router: mkdtemp");
    return 1;
  }
  utsname machine{};
  uname(&machine);
  printf("bench_router %s %g %d", qel.c_str(), seconds, rounds);
  for (const int clients : counts) {
    printf(" %d", clients);
  }
  printf("\n");
  printf("%s %s, %ld CPUs; %d Hz state + %d Hz target frames on a pty at 921600 baud\n\n",
         machine.sysname, machine.machine, sysconf(_SC_NPROCESSORS_ONLN), kStateHz, kTargetHz);
  printf("%-22s %7s %13s %8s %8s %10s\n", "", "clients", "frames", "p50 us", "p99 us",
         "CPU % core");
  for (const int clients : counts) {
    std::vector<Tool> tools = {Tool::kRouter, Tool::kRelay, Tool::kRouterMulticast,
                               Tool::kSocatMulticast};
    if (clients == 1) {
      tools.insert(tools.begin() + 1, {Tool::kSocatDevice, Tool::kSocatSendTo});
    }
    // The tools take turns, round after round, so that what else the
    // machine does falls on each alike.
    std::vector<Result> pooled(tools.size());
    for (int round = 0; round < rounds; ++round) {
      for (size_t t = 0; t < tools.size(); ++t) {
        const Result r = measure(tools[t], qel, clients, seconds, work);
        pooled[t].micros.insert(pooled[t].micros.end(), r.micros.begin(), r.micros.end());
        pooled[t].expected += r.expected;
        pooled[t].cpuPercent += r.cpuPercent / rounds;
      }
    }
    for (size_t t = 0; t < tools.size(); ++t) {
      const Result &r = pooled[t];
      printf("%-22s %7d %6zu/%-6llu %8.1f %8.1f %10.2f\n", toolName(tools[t]), clients,
             r.micros.size(), static_cast<unsigned long long>(r.expected),
             percentile(r.micros, 0.5), percentile(r.micros, 0.99), r.cpuPercent);
    }
    fflush(stdout);
  }
  rmdir(work);
  return 0;
}
