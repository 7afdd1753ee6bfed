// SPDX-License-Identifier: MIT
// qel router run as a user runs it, with loopback clients: clients joining
// and leaving under load, a client flooding malformed datagrams, a client
// dying mid-turn, SIGTERM mid-turn, the device vanishing and returning, the
// recording, and the errors of its command line.
//
// The faults run on the stand-in turret, qel unit --pty, whose hang-ups take
// the device away as a real one goes, and whose events file says what reached
// the unit and when. The load, flood, recording and monitor tests keep a
// pseudo-terminal of their own: they write numbered frames at a pace of the
// test's choosing and hold every byte both ways to what was written, which
// the stand-in's own telemetry would not let them do.
//
// NORVAK_QEL_ROUTER_LOAD_SECONDS sets how long the load test runs (3 by
// default, to keep the suite quick; the same checks hold over any length).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "command_frames.h"
#include "norvak_qel_common.h"
#include "norvak_qel_stream.h"
#include "stream_feed.h"
#include "subprocess.h"
#include "telemetry_stream.h"
#include "test_support.h"
#include "tool_tests.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using qeltool::qelPath;
using qeltool::secondsSince;
using qeltool::workDir;

// A state frame carrying `n`, with no 0xEE past its sync byte, so that no
// frame can hide another's start.
Bytes numbered(uint32_t n) {
  Bytes f(32, 0);
  f[0] = 0xEE;
  f[1] = 0x16;
  for (int i = 0; i < 5; ++i) {
    f[static_cast<size_t>(2 + i)] = static_cast<uint8_t>((n >> (7 * i)) & 0x7F);
  }
  f[31] = telemetry::sum8(f.data(), 31);
  while (f[31] == 0xEE) {
    ++f[30];
    f[31] = telemetry::sum8(f.data(), 31);
  }
  return f;
}

uint32_t numberOf(const uint8_t *f) {
  uint32_t n = 0;
  for (int i = 0; i < 5; ++i) {
    n |= static_cast<uint32_t>(f[2 + i]) << (7 * i);
  }
  return n;
}

// The numbers of the numbered frames in a datagram; false when it holds
// anything else, or a partial frame.
bool numbersIn(const uint8_t *d, size_t len, std::vector<uint32_t> &out) {
  if (len == 0 || len % 32 != 0) {
    return false;
  }
  for (size_t at = 0; at < len; at += 32) {
    if (d[at] != 0xEE || d[at + 1] != 0x16 || telemetry::sum8(d + at, 31) != d[at + 31]) {
      return false;
    }
    out.push_back(numberOf(d + at));
  }
  return true;
}

// The master side of a pseudo-terminal whose slave is the router's device,
// reached through a link in the work directory that can be taken away and
// pointed at a new terminal, as a device node comes and goes.
class Unit {
 public:
  explicit Unit(const std::string &name) : link_(workDir + "/" + name) { open(); }
  ~Unit() {
    close();
    unlink(link_.c_str());
  }
  const std::string &device() const { return link_; }

  void open() {
    int slave = -1;
    EXPECT_EQ(openpty(&master_, &slave, nullptr, nullptr, nullptr), 0);
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, B921600);
    tcsetattr(slave, TCSANOW, &t);
    const std::string path = ttyname(slave);
    // The router opens its own; holding none here lets it see a hang-up.
    ::close(slave);
    unlink(link_.c_str());
    EXPECT_EQ(symlink(path.c_str(), link_.c_str()), 0);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // A router started later must not hold the line open too.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
  }
  // The device goes away: its line hangs up and its node is gone.
  void vanish() {
    close();
    unlink(link_.c_str());
  }
  void close() {
    if (master_ >= 0) {
      ::close(master_);
      master_ = -1;
    }
  }
  void write(const Bytes &bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + at, bytes.size() - at);
      if (n > 0) {
        at += static_cast<size_t>(n);
      } else {
        std::this_thread::sleep_for(milliseconds(1));
      }
    }
  }
  // What the router wrote to the unit so far.
  Bytes take() {
    uint8_t buffer[4096];
    ssize_t n;
    while ((n = ::read(master_, buffer, sizeof buffer)) > 0) {
      received_.insert(received_.end(), buffer, buffer + n);
    }
    return received_;
  }
  // Waits until the unit has received `count` bytes.
  Bytes waitFor(size_t count, int timeoutMs) {
    const Clock::time_point start = Clock::now();
    while (take().size() < count && secondsSince(start) * 1000 < timeoutMs) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    return received_;
  }

 private:
  std::string link_;
  int master_ = -1;
  Bytes received_;
};

// A free loopback UDP port's number, for --listen.
int freePort() { return ntohs(qeltool::freeLoopbackPort().sin_port); }

// One datagram on `fd` within `timeoutMs`; empty when none came.
Bytes datagramWithin(int fd, int timeoutMs) {
  pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) {
    return {};
  }
  Bytes d(65536);
  const ssize_t n = recv(fd, d.data(), d.size(), 0);
  d.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return d;
}

class Client {
 public:
  explicit Client(int routerPort) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    int big = 1 << 21;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    a.sin_port = htons(static_cast<uint16_t>(routerPort));
    connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Client() { close(fd_); }
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  int port() const { return port_; }
  void send(const Bytes &bytes) { ::send(fd_, bytes.data(), bytes.size(), 0); }
  Bytes receive(int timeoutMs) { return datagramWithin(fd_, timeoutMs); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// qel router on `unit`, its error stream read all along by a thread of its
// own, so that a router logging more than a pipe holds never blocks on it.
class Router {
 public:
  Router(const std::string &device, int port, std::vector<std::string> extra = {}) : port_(port) {
    std::vector<std::string> args = {"router",   "--device",          device, "--baud", "921600",
                                     "--listen", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    child_ = subprocess::start(qelPath, args);
    close(child_.in);
    close(child_.out);
    reader_ = std::thread([this] {
      char buffer[4096];
      ssize_t n;
      while ((n = read(child_.err, buffer, sizeof buffer)) > 0) {
        std::lock_guard<std::mutex> guard(lock_);
        log_.append(buffer, static_cast<size_t>(n));
      }
    });
    EXPECT_TRUE(waitForLine("routing ", 5000)) << log();
  }
  ~Router() {
    if (!finished_) {
      subprocess::sendSignal(child_, SIGKILL);
      finish();
    }
  }
  int port() const { return port_; }

  // Waits until a line after the last one waited for holds `text`; false
  // after timeoutMs.
  bool waitForLine(const std::string &text, int timeoutMs) {
    const Clock::time_point start = Clock::now();
    while (secondsSince(start) * 1000 < timeoutMs) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        const size_t at = log_.find(text, seen_);
        if (at != std::string::npos) {
          seen_ = at + text.size();
          return true;
        }
      }
      std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
  }
  // Stops it with `signal`; its exit status, and the whole log in log().
  int stop(int signal = SIGTERM) {
    subprocess::sendSignal(child_, signal);
    return finish();
  }
  std::string log() {
    std::lock_guard<std::mutex> guard(lock_);
    return log_;
  }

 private:
  int finish() {
    reader_.join();
    close(child_.err);
    int status = 0;
    waitpid(child_.pid, &status, 0);
    finished_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  int port_;
  subprocess::Child child_;
  std::thread reader_;
  std::mutex lock_;
  std::string log_;
  size_t seen_ = 0;
  bool finished_ = false;
};

// The command frames in the unit's bytes, and whether anything else was.
struct Commands {
  std::vector<Bytes> frames;
  uint64_t other = 0;
};
Commands commandsIn(const Bytes &bytes) {
  Commands out;
  norvak_qel_stream s;
  norvak_qelStreamInit(&s, NORVAK_QEL_STREAM_COMMAND);
  for (const Found &f : feedChunk(s, bytes.data(), bytes.size())) {
    out.frames.push_back(f.data);
  }
  norvak_qel_host_counts counts;
  norvak_qelStreamHostCounts(&s, &counts);
  out.other = counts.unframed + counts.bad_commands;
  return out;
}

// The counts the router logs for a client, from "client ADDRESS...: F
// frames out in D datagrams, L lost (N frames); I datagrams in: C commands
// passed".
struct Logged {
  unsigned long framesOut = 0;
  unsigned long lost = 0;
  unsigned long datagramsIn = 0;
  unsigned long commandsIn = 0;
};
// Each client's logged counts, by port, in the order of the log.
std::map<int, std::vector<Logged>> loggedCounts(const std::string &log) {
  std::map<int, std::vector<Logged>> out;
  const std::string client = "router: client 127.0.0.1:";
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(client, 0) != 0) {
      continue;
    }
    const int port = atoi(line.c_str() + client.size());
    const size_t left = line.find(" left: ");
    const size_t at = left != std::string::npos ? line.find("; ") : line.find(": ", client.size());
    Logged l;
    if (at != std::string::npos &&
        sscanf(line.c_str() + at + 2, "%lu %*s out in %*u %*s %lu lost (%*u %*s %lu %*s in: %lu",
               &l.framesOut, &l.lost, &l.datagramsIn, &l.commandsIn) == 4) {
      out[port].push_back(l);
    }
  }
  return out;
}

// --- load ---

struct Session {
  int port = 0;
  std::vector<uint32_t> numbers;
  uint32_t lastSentBeforeLeaving = 0;  // the unit's count when it fell silent
  bool whole = true;
};

TEST(RouterLoad, EveryJoinedClientGetsEveryFrameInOrderAndTheCountsAddUp) {
  const char *knob = getenv("NORVAK_QEL_ROUTER_LOAD_SECONDS");
  const double seconds = knob != nullptr ? atof(knob) : 3.0;
  constexpr int kClients = 32;
  constexpr int kIdleMs = 300;
  Unit unit("load_unit");
  Router router(unit.device(), freePort(), {"--idle", "0.3"});
  std::atomic<uint32_t> written{0};
  std::atomic<bool> done{false};
  std::mutex lock;
  std::vector<Session> sessions;
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      telemetry::Rng rng(static_cast<uint64_t>(i) + 1);
      while (!done) {
        Session session;
        {
          Client client(router.port());
          session.port = client.port();
          const auto end = Clock::now() + milliseconds(200 + rng.below(800));
          auto nextHello = Clock::now();
          while (Clock::now() < end && !done) {
            if (Clock::now() >= nextHello) {
              client.send({0});
              nextHello += milliseconds(100);
            }
            const Bytes d = client.receive(20);
            session.whole =
                session.whole && (d.empty() || numbersIn(d.data(), d.size(), session.numbers));
          }
          session.lastSentBeforeLeaving = written;
          // Silent now: the router lets it go after the idle time; it reads
          // until nothing comes for longer than that.
          for (Bytes d; !(d = client.receive(kIdleMs * 2)).empty();) {
            session.whole = session.whole && numbersIn(d.data(), d.size(), session.numbers);
          }
        }
        {
          std::lock_guard<std::mutex> guard(lock);
          sessions.push_back(session);
        }
        std::this_thread::sleep_for(milliseconds(rng.below(300)));
      }
    });
  }
  // The unit: about 64 kB/s of numbered state frames, at 921,600 baud most
  // of the line, written every 5 ms as a serial driver would deliver them.
  const Clock::time_point start = Clock::now();
  while (secondsSince(start) < seconds) {
    Bytes chunk;
    for (int k = 0; k < 10; ++k) {
      const Bytes f = numbered(written + static_cast<uint32_t>(k));
      chunk.insert(chunk.end(), f.begin(), f.end());
    }
    unit.write(chunk);
    written += 10;
    std::this_thread::sleep_for(milliseconds(5));
  }
  done = true;
  for (std::thread &t : clients) {
    t.join();
  }
  ASSERT_EQ(router.stop(), 0) << router.log();
  ASSERT_GT(sessions.size(), static_cast<size_t>(kClients));
  // A port that the system gave two sessions cannot tell their counts apart.
  std::map<int, size_t> sessionsOf;
  for (const Session &s : sessions) {
    ++sessionsOf[s.port];
  }
  const std::string log = router.log();
  const std::map<int, std::vector<Logged>> logged = loggedCounts(log);
  size_t checked = 0;
  for (const Session &s : sessions) {
    EXPECT_TRUE(s.whole) << "a datagram held a partial frame or other bytes";
    if (s.numbers.empty()) {
      continue;
    }
    // One run of the unit's frames, each once, in order, from the first it
    // got until after it fell silent.
    for (size_t k = 1; k < s.numbers.size(); ++k) {
      ASSERT_EQ(s.numbers[k], s.numbers[k - 1] + 1) << "client " << s.port << " missed a frame";
    }
    EXPECT_GE(s.numbers.back() + 1, s.lastSentBeforeLeaving) << "client " << s.port;
    // What the router counted for this session is what it got.
    if (sessionsOf[s.port] == 1) {
      const auto found = logged.find(s.port);
      ASSERT_TRUE(found != logged.end() && found->second.size() == 1)
          << "client " << s.port << " left no counts";
      EXPECT_EQ(found->second[0].framesOut, s.numbers.size()) << "client " << s.port;
      EXPECT_EQ(found->second[0].lost, 0u);
      ++checked;
    }
  }
  EXPECT_GT(checked, sessions.size() / 2) << log;
  RecordProperty("sessions", static_cast<int>(sessions.size()));
  RecordProperty("sessions_checked_against_the_log", static_cast<int>(checked));
  RecordProperty("unit_frames", static_cast<int>(written.load()));
  EXPECT_NE(log.find("unit: " + std::to_string(written.load()) + " frames"), std::string::npos)
      << "the router's count of the unit's frames is not " << written;
}

// --- bad input ---

TEST(RouterFlood, MalformedDatagramsNeverReachTheUnitNorHoldUpAGoodClient) {
  Unit unit("flood_unit");
  Router router(unit.device(), freePort());
  std::atomic<bool> done{false};
  std::atomic<uint64_t> flooded{0};
  std::thread flooder([&] {
    Client client(router.port());
    telemetry::Rng rng(99);
    while (!done) {
      Bytes d;
      switch (rng.below(4)) {
        case 0: {  // noise without a sync byte
          d.resize(1 + rng.below(200));
          for (uint8_t &b : d) {
            b = static_cast<uint8_t>(rng.byte() % 0xEB);
          }
          break;
        }
        case 1: {  // a command frame with a bad sum
          // No sync byte inside, where a frame could start by chance, and a
          // code that read as a message's length runs past the datagram.
          d = raw(static_cast<uint8_t>(0x10 + rng.below(0xEB - 0x10)));
          d[3 + rng.below(12)] = static_cast<uint8_t>(1 + rng.below(0xEA));
          break;
        }
        case 2: {  // cut frames
          const Bytes f = turn(100, 100);
          d.assign(f.begin(), f.begin() + 1 + rng.below(15));
          break;
        }
        default: {  // network messages with bad sums, too short to be commands
          Bytes payload(rng.below(12));
          for (uint8_t &b : payload) {
            b = static_cast<uint8_t>(rng.byte() % 0xEB);
          }
          d.resize(payload.size() + 4);
          qel_msgNetSendPre(d.data(), payload.data(), static_cast<uint8_t>(payload.size()));
          d.back() = static_cast<uint8_t>(d.back() + 1);
          break;
        }
      }
      client.send(d);
      ++flooded;
    }
  });
  Client good(router.port());
  std::vector<Bytes> sent;
  for (int i = 0; i < 50; ++i) {
    sent.push_back(i % 2 == 0 ? raw(0x33) : zoomStop());
    good.send(sent.back());
    std::this_thread::sleep_for(milliseconds(20));
  }
  done = true;
  flooder.join();
  const Commands got = commandsIn(unit.waitFor(sent.size() * 16, 2000));
  EXPECT_EQ(got.other, 0u) << "bytes of the flood reached the unit";
  EXPECT_EQ(router.stop(), 0);
  EXPECT_GT(flooded.load(), 1000u);
  // The flood shares the router's socket with the good client, and the
  // system drops what overflows its queue whoever sent it, the more the
  // busier the machine is. What reaches the unit is whole and in order, and
  // every datagram of the good client that the router read: none refused,
  // none dropped, none held up until the router stopped.
  size_t next = 0;
  for (const Bytes &frame : got.frames) {
    while (next < sent.size() && sent[next] != frame) {
      ++next;
    }
    ASSERT_LT(next++, sent.size()) << "a command out of order, or not the good client's";
  }
  const std::map<int, std::vector<Logged>> logged = loggedCounts(router.log());
  const auto counts = logged.find(good.port());
  ASSERT_TRUE(counts != logged.end() && counts->second.size() == 1) << router.log();
  EXPECT_EQ(counts->second[0].commandsIn, counts->second[0].datagramsIn);
  EXPECT_EQ(got.frames.size(), counts->second[0].commandsIn);
  EXPECT_GE(got.frames.size(), sent.size() / 2);
  EXPECT_EQ(router.log().find(" 0 dropped", router.log().find("stopped:")), std::string::npos)
      << "the flood was not counted: " << router.log().substr(router.log().find("stopped:"));
}

// --- faults, on the stand-in unit ---

// One frame the stand-in read from the router, as its events file gives it:
// when (seconds since the unit started), its bytes and its words.
struct HostEvent {
  double time = 0;
  Bytes bytes;
  std::string command;
  std::vector<std::string> args;
};

// The text of a JSON string field `key` in an event line; empty when the
// field is absent or null.
std::string stringField(const std::string &line, const std::string &key) {
  const std::string opening = "\"" + key + "\":\"";
  const size_t at = line.find(opening);
  if (at == std::string::npos) {
    return "";
  }
  const size_t from = at + opening.size();
  return line.substr(from, line.find('"', from) - from);
}

HostEvent eventOf(const std::string &line) {
  HostEvent e;
  const size_t time = line.find("\"time\":");
  EXPECT_NE(time, std::string::npos) << line;
  if (time != std::string::npos) {
    e.time = atof(line.c_str() + time + 7);
  }
  const std::string hex = stringField(line, "bytes");
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    e.bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  e.command = stringField(line, "command");
  const size_t args = line.find("\"args\":[");
  if (args != std::string::npos) {
    std::string list = line.substr(args + 8, line.find(']', args) - args - 8);
    for (size_t quote; (quote = list.find('"')) != std::string::npos;) {
      const size_t close = list.find('"', quote + 1);
      e.args.push_back(list.substr(quote + 1, close - quote - 1));
      list.erase(0, close + 1);
    }
  }
  return e;
}

std::vector<Bytes> framesOf(const std::vector<HostEvent> &events) {
  std::vector<Bytes> out;
  for (const HostEvent &e : events) {
    out.push_back(e.bytes);
  }
  return out;
}

// The stand-in turret, qel unit --pty, as the router's device: it sends
// telemetry of its own, and its events file says what each frame the
// router wrote to it was and when the unit read it.
class StandInUnit {
 public:
  explicit StandInUnit(const std::string &name, std::vector<std::string> extra = {})
      : events_(workDir + "/" + name + ".jsonl") {
    unlink(events_.c_str());
    std::vector<std::string> args = {"unit", "--pty", "--events", events_};
    args.insert(args.end(), extra.begin(), extra.end());
    child_ = subprocess::start(qelPath, args);
    close(child_.in);
    // Its first line is the link to its terminal, which stays through a
    // hang-up.
    const std::string line = subprocess::readLines(child_, 1, 5000);
    EXPECT_FALSE(line.empty()) << "qel unit printed no link";
    device_ = line.empty() ? workDir + "/no_unit" : line.substr(0, line.size() - 1);
  }
  ~StandInUnit() {
    if (!finished_) {
      stop();
    }
  }
  StandInUnit(const StandInUnit &) = delete;
  StandInUnit &operator=(const StandInUnit &) = delete;

  const std::string &device() const { return device_; }

  // The host frames it has read so far, in order.
  std::vector<HostEvent> events() const {
    std::vector<HostEvent> out;
    std::ifstream in(events_);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("{\"time\":", 0) == 0) {
        out.push_back(eventOf(line));
      }
    }
    return out;
  }
  // Waits until it has read `count` host frames; what it read by then.
  std::vector<HostEvent> waitForEvents(size_t count, int timeoutMs) const {
    const Clock::time_point start = Clock::now();
    std::vector<HostEvent> got = events();
    while (got.size() < count && secondsSince(start) * 1000 < timeoutMs) {
      std::this_thread::sleep_for(milliseconds(10));
      got = events();
    }
    return got;
  }
  // Stops it as Ctrl-C does; its summary line.
  std::string stop() {
    subprocess::sendSignal(child_, SIGINT);
    const subprocess::Result result = subprocess::finish(child_);
    finished_ = true;
    EXPECT_EQ(result.status, 0) << result.err;
    std::ifstream in(events_);
    std::string summary;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("{\"summary\":", 0) == 0) {
        summary = line;
      }
    }
    return summary;
  }

 private:
  std::string events_;
  std::string device_;
  subprocess::Child child_;
  bool finished_ = false;
};

// Whether a datagram holds whole valid frames of the unit and nothing else.
bool wholeUnitFrames(const Bytes &d) {
  norvak_qel_stream s;
  norvak_qelStreamInit(
      &s, NORVAK_QEL_STREAM_STATE | NORVAK_QEL_STREAM_TARGET | NORVAK_QEL_STREAM_REPLY);
  const size_t frames = feedChunk(s, d.data(), d.size()).size();
  norvak_qel_counts counts;
  norvak_qelStreamCounts(&s, &counts);
  norvak_qel_pending pending;
  norvak_qelStreamPending(&s, &pending);
  return frames > 0 && counts.unframed == 0 && pending.held == 0;
}

TEST(RouterFaults, AClientDyingMidTurnIsStoppedByTheDeadman) {
  StandInUnit unit("deadman_unit");
  Router router(unit.device(), freePort(), {"--deadman", "300"});
  const Clock::time_point start = Clock::now();
  {
    Client client(router.port());
    client.send(turn(200, -300));
  }
  ASSERT_TRUE(router.waitForLine("sent turn-stop: its owner", 3000)) << router.log();
  EXPECT_GE(secondsSince(start), 0.3);
  const std::vector<HostEvent> got = unit.waitForEvents(2, 2000);
  ASSERT_EQ(framesOf(got), (std::vector<Bytes>{turn(200, -300), turnStop()}));
  EXPECT_EQ(got[0].command, "turn");
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"200", "-300"}));
  EXPECT_EQ(got[1].command, "turn-stop");
  EXPECT_TRUE(got[1].args.empty());
  // The unit read the stop a deadman's time after the client's last
  // datagram; each read comes within the unit's tick of a millisecond, and
  // the margin is for the scheduling of two processes.
  EXPECT_GE(got[1].time - got[0].time, 0.29);
  EXPECT_EQ(router.stop(), 0);
  unit.stop();
  // The turn stopped, the stopping router owed no other stop.
  EXPECT_EQ(unit.events().size(), 2u);
}

TEST(RouterFaults, SigtermMidTurnSendsTheStopsBeforeExiting) {
  StandInUnit unit("sigterm_unit");
  Router router(unit.device(), freePort());
  Client client(router.port());
  Bytes zoom(16);
  norvak_qelZoomUp(zoom.data(), 40);
  client.send(turn(0, 500));
  client.send(zoom);
  ASSERT_EQ(unit.waitForEvents(2, 2000).size(), 2u);
  EXPECT_EQ(router.stop(SIGTERM), 0);
  EXPECT_NE(router.log().find("sent turn-stop and zoom-stop: the router is stopping"),
            std::string::npos)
      << router.log();
  const std::vector<HostEvent> got = unit.waitForEvents(4, 2000);
  EXPECT_EQ(framesOf(got), (std::vector<Bytes>{turn(0, 500), zoom, turnStop(), zoomStop()}));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[2].command, "turn-stop");
  EXPECT_EQ(got[3].command, "zoom-stop");
  EXPECT_TRUE(got[2].args.empty() && got[3].args.empty());
  unit.stop();
  EXPECT_EQ(unit.events().size(), 4u);
}

// The unit's faults come from its seed: with 49 it first hangs up 1.1 s
// in, for the 0.4 s asked, and not again for more than 5 s after that.
TEST(RouterFaults, TheDeviceVanishesAndReturnsWhileTheClientsStay) {
  StandInUnit unit("vanish_unit", {"--hangup", "0.4", "--seed", "49", "--state-hz", "50"});
  Router router(unit.device(), freePort(), {"--idle", "10"});
  Client client(router.port());
  client.send({0});
  router.waitForLine("joined", 2000);
  const Bytes before = client.receive(2000);
  EXPECT_TRUE(wholeUnitFrames(before)) << before.size() << " bytes";
  ASSERT_TRUE(router.waitForLine("the device was lost", 4000)) << router.log();
  // What the unit sent before it went is all out by now.
  while (!client.receive(0).empty()) {
  }
  ASSERT_TRUE(router.waitForLine("reopened after", 5000)) << router.log();
  const Bytes after = client.receive(2000);
  EXPECT_TRUE(wholeUnitFrames(after)) << after.size() << " bytes";
  client.send(raw(0x33));
  EXPECT_EQ(framesOf(unit.waitForEvents(1, 2000)), std::vector<Bytes>{raw(0x33)});
  EXPECT_EQ(router.stop(), 0);
  EXPECT_EQ(router.log().find("left"), std::string::npos) << "the client was let go";
  const std::string summary = unit.stop();
  EXPECT_NE(summary.find("\"hangup\":1}"), std::string::npos) << summary;
  EXPECT_EQ(unit.events().size(), 1u);
}

// --- the recording ---

struct Epb {
  uint32_t flags = 0;
  Bytes data;
  std::string comment;
};

uint32_t u32(const std::string &b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) {
    v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  }
  return v;
}

std::vector<Epb> packetsOf(const std::string &file) {
  std::vector<Epb> out;
  for (size_t at = 0; at + 12 <= file.size();) {
    const uint32_t type = u32(file, at);
    const uint32_t total = u32(file, at + 4);
    if (type == 6) {
      Epb p;
      const uint32_t len = u32(file, at + 20);
      p.data.assign(file.begin() + static_cast<long>(at) + 28,
                    file.begin() + static_cast<long>(at + 28 + len));
      for (size_t o = at + 28 + (len + 3) / 4 * 4; o + 4 <= at + total - 4;) {
        const uint32_t head = u32(file, o);
        const uint16_t code = static_cast<uint16_t>(head & 0xFFFF);
        const uint16_t size = static_cast<uint16_t>(head >> 16);
        if (code == 0) {
          break;
        }
        if (code == 1) {
          p.comment = file.substr(o + 4, size);
        } else if (code == 2) {
          p.flags = u32(file, o + 4);
        }
        o += 4 + (size + 3u) / 4 * 4;
      }
      out.push_back(p);
    }
    at += total;
  }
  return out;
}

TEST(RouterRecord, RecordsBothDirectionsEachCommandWithItsClient) {
  Unit unit("record_unit");
  const std::string path = workDir + "/routed.pcapng";
  Router router(unit.device(), freePort(), {"--record", path, "--deadman", "200"});
  Client client(router.port());
  client.send(turn(10, 10));
  unit.waitFor(16, 2000);
  unit.write(numbered(5));
  std::vector<uint32_t> numbers;
  const Bytes d = client.receive(2000);
  ASSERT_TRUE(numbersIn(d.data(), d.size(), numbers));
  ASSERT_TRUE(router.waitForLine("sent turn-stop", 3000));
  EXPECT_EQ(router.stop(), 0);
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<Epb> packets = packetsOf(file);
  std::vector<std::pair<Bytes, std::string>> outbound;
  Bytes inbound;
  for (const Epb &p : packets) {
    if ((p.flags & 3) == 2) {
      outbound.emplace_back(p.data, p.comment);
    } else {
      inbound.insert(inbound.end(), p.data.begin(), p.data.end());
    }
  }
  ASSERT_EQ(outbound.size(), 2u);
  EXPECT_EQ(outbound[0].first, turn(10, 10));
  EXPECT_EQ(outbound[0].second, "127.0.0.1:" + std::to_string(client.port()));
  EXPECT_EQ(outbound[1].first, turnStop());
  EXPECT_EQ(outbound[1].second.rfind("router: its owner", 0), 0u) << outbound[1].second;
  EXPECT_EQ(inbound, numbered(5));
}

// --- watching through the router ---

TEST(RouterMonitor, ShowsTheUnitsFramesTheOwnerAndEachClient) {
  Unit unit("monitor_unit");
  Router router(unit.device(), freePort());
  Client client(router.port());
  client.send(turn(5, 5));
  subprocess::Child monitor = subprocess::start(
      qelPath, {"monitor", "--router", "127.0.0.1:" + std::to_string(router.port())});
  close(monitor.in);
  ASSERT_TRUE(router.waitForLine("joined", 2000));
  ASSERT_TRUE(router.waitForLine("joined", 2000)) << "the monitor did not join";
  for (uint32_t n = 0; n < 5; ++n) {
    unit.write(numbered(n));
    std::this_thread::sleep_for(milliseconds(100));
  }
  client.send({0});
  std::this_thread::sleep_for(milliseconds(1800));
  subprocess::sendSignal(monitor, SIGINT);
  const subprocess::Result shown = subprocess::finish(monitor);
  EXPECT_EQ(shown.status, 0) << shown.err;
  // The unit's five state frames, as the router shared them.
  EXPECT_NE(shown.out.find(" 5 valid 0 damaged  target"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("  link " + unit.device() + ": up"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("  motion owned by 127.0.0.1:" + std::to_string(client.port())),
            std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("  client 127.0.0.1:" + std::to_string(client.port()) +
                           ": 5 frames out, 1 command in, 0 refused, 0 dropped, 0 lost"),
            std::string::npos)
      << shown.out;
}

// --- a multicast group ---

// A reader of a loopback multicast group, as any program joins one: bound to
// the group's port, a member on the loopback interface.
class Member {
 public:
  Member(const char *group, int port) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, group, &a.sin_addr);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ip_mreq m{};
    m.imr_multiaddr = a.sin_addr;
    m.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m), 0);
  }
  ~Member() { close(fd_); }
  Member(const Member &) = delete;
  Member &operator=(const Member &) = delete;
  Bytes receive(int timeoutMs) { return datagramWithin(fd_, timeoutMs); }

 private:
  int fd_ = -1;
};

TEST(RouterMulticast, MembersGetTheUnitsFramesWholeInOrderAndAJoinedClientNoCopy) {
#ifdef NORVAK_QEL_TEST_EMULATOR_WITHOUT_MULTICAST_IF
  GTEST_SKIP() << "the emulator refuses IP_MULTICAST_IF, which the router sets to send to a group";
#endif
  constexpr uint32_t kFrames = 200;
  const int groupPort = freePort();
  const std::string group = "239.255.42.3:" + std::to_string(groupPort);
  Member member("239.255.42.3", groupPort);
  Unit unit("multicast_unit");
  Router router(unit.device(), freePort(), {"--multicast", group});
  EXPECT_NE(router.log().find("its frames to group " + group), std::string::npos) << router.log();
  Client client(router.port());
  client.send(zoomStop());
  ASSERT_TRUE(router.waitForLine("joined", 2000)) << router.log();
  EXPECT_EQ(unit.waitFor(16, 2000), zoomStop()) << "the client's command did not reach the unit";
  for (uint32_t n = 0; n < kFrames; n += 10) {
    Bytes chunk;
    for (uint32_t k = n; k < n + 10; ++k) {
      const Bytes f = numbered(k);
      chunk.insert(chunk.end(), f.begin(), f.end());
    }
    unit.write(chunk);
    std::this_thread::sleep_for(milliseconds(2));
  }
  std::vector<uint32_t> numbers;
  bool whole = true;
  for (Bytes d; numbers.size() < kFrames && !(d = member.receive(2000)).empty();) {
    whole = whole && numbersIn(d.data(), d.size(), numbers);
  }
  EXPECT_TRUE(whole) << "a datagram held a partial frame or other bytes";
  std::vector<uint32_t> wanted(kFrames);
  for (uint32_t n = 0; n < kFrames; ++n) {
    wanted[n] = n;
  }
  EXPECT_EQ(numbers, wanted);
  EXPECT_TRUE(client.receive(100).empty()) << "a joined client got a copy of the unit's frames";
  EXPECT_EQ(router.stop(), 0);
  const std::string log = router.log();
  EXPECT_NE(log.find("to group " + group + ": " + std::to_string(kFrames) + " frames out in "),
            std::string::npos)
      << log;
  const std::map<int, std::vector<Logged>> logged = loggedCounts(log);
  const auto counts = logged.find(client.port());
  ASSERT_TRUE(counts != logged.end() && counts->second.size() == 1) << log;
  EXPECT_EQ(counts->second[0].framesOut, 0u);
  EXPECT_EQ(counts->second[0].commandsIn, 1u);
}

// --- the command line ---

struct UsageCase {
  const char *name;
  std::vector<std::string> args;
  const char *says;
};

class RouterUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(RouterUsage, RefusesWithExitStatus2AndSaysWhy) {
  const UsageCase &c = GetParam();
  std::vector<std::string> args = {"router"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const subprocess::Result result = subprocess::run(qelPath, args);
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RouterUsage,
    testing::Values(UsageCase{"no_listen", {"--device", "/dev/null"}, "--listen is required"},
                    UsageCase{"no_link", {"--listen", "5000"}, "either --device DEV or --udp"},
                    UsageCase{"both_links",
                              {"--device", "/dev/null", "--udp", "5001", "--listen", "5000"},
                              "either --device DEV or --udp"},
                    UsageCase{"baud_without_device",
                              {"--udp", "5001", "--baud", "9600", "--listen", "5000"},
                              "--baud sets the speed of a serial device"},
                    UsageCase{"record_not_pcapng",
                              {"--device", "/dev/null", "--listen", "5000", "--record", "x.bin"},
                              "FILE.pcapng"},
                    UsageCase{"allow_a_name",
                              {"--device", "/dev/null", "--listen", "5000", "--allow", "example"},
                              "--allow 'example'"},
                    UsageCase{
                        "allow_prefix",
                        {"--device", "/dev/null", "--listen", "5000", "--allow", "10.0.0.0/40"},
                        "--allow prefix"},
                    UsageCase{"deadman_zero",
                              {"--device", "/dev/null", "--listen", "5000", "--deadman", "0"},
                              "--deadman"},
                    UsageCase{"idle_negative",
                              {"--device", "/dev/null", "--listen", "5000", "--idle", "-1"},
                              "--idle"}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(
    Multicast, RouterUsage,
    testing::Values(
        UsageCase{"not_a_group",
                  {"--device", "/dev/null", "--listen", "5000", "--multicast", "10.0.0.1:5001"},
                  "--multicast '10.0.0.1:5001': the group is an IPv4 multicast"},
        UsageCase{"bad_port",
                  {"--device", "/dev/null", "--listen", "5000", "--multicast", "239.1.1.1:0"},
                  "--multicast port"},
        UsageCase{"no_port",
                  {"--device", "/dev/null", "--listen", "5000", "--multicast", "239.1.1.1"},
                  "--multicast '239.1.1.1'"},
        UsageCase{"from_six",
                  {"--device", "/dev/null", "--listen", "[::1]:5000", "--multicast", "239.1.1.1:5"},
                  "--multicast sends to an IPv4 group"}),
    CaseName());

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no arguments; running them needs both.
  if (argc == 3) {
    qelPath = argv[1];
    workDir = argv[2];
  }
  return RUN_ALL_TESTS();
}
