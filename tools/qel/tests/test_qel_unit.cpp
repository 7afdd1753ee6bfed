// SPDX-License-Identifier: MIT
// qel unit run as a host developer runs it: a host on its pseudo-terminal or
// its UDP port gets telemetry and replies, and the events file, the summary
// and --check say exactly what the host sent, faults injected or not.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "command_frames.h"
#include "norvak_qel_stream.h"
#include "subprocess.h"
#include "telemetry_stream.h"
#include "test_support.h"
#include "tool_tests.h"

namespace {

using qeltool::freeLoopbackPort;
using qeltool::qelPath;
using qeltool::readFile;
using qeltool::workDir;

// The number after "key": in the summary line, within its object `within`.
unsigned long long numberAfter(const std::string &text, const std::string &within,
                               const std::string &key) {
  const size_t at = text.find("\"" + within + "\":");
  const size_t found = text.find("\"" + key + "\":", at);
  EXPECT_NE(found, std::string::npos) << within << "." << key << " in " << text;
  return found == std::string::npos ? 0 : std::stoull(text.substr(found + key.size() + 3));
}

using Clock = std::chrono::steady_clock;

// One frame the host's stream found: when it was read, and on which opening
// of the link.
struct Found {
  Bytes bytes;
  Clock::time_point at;
  int opening = 0;
};

// What a host's stream finds in the unit's bytes.
struct Decoded {
  Decoded() {
    norvak_qelStreamInit(
        &stream, NORVAK_QEL_STREAM_STATE | NORVAK_QEL_STREAM_TARGET | NORVAK_QEL_STREAM_REPLY);
  }
  void feed(const uint8_t *bytes, size_t len, int opening = 0) {
    norvak_qel_frame frame;
    size_t at = 0;
    do {
      at += norvak_qelStreamFeed(&stream, bytes + at, len - at, &frame);
      if (frame.length != 0 && frame.kind == NORVAK_QEL_KIND_STATE) {
        states.push_back({Bytes(frame.data, frame.data + frame.length), Clock::now(), opening});
      }
    } while (frame.length != 0 || at < len);
  }
  norvak_qel_counts counts() const {
    norvak_qel_counts c;
    norvak_qelStreamCounts(&stream, &c);
    return c;
  }
  norvak_qel_stream stream;
  std::vector<Found> states;
};

// The link opened raw, as a host opens its port; -1 when it cannot be.
int openRaw(const std::string &link) {
  const int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
  if (fd >= 0) {
    termios tty{};
    tcgetattr(fd, &tty);
    cfmakeraw(&tty);
    tcsetattr(fd, TCSANOW, &tty);
  }
  return fd;
}

// qel unit --pty with `args`, and the host on the link it prints: writes
// `host` once the link is open, then reads until the unit ends. A host that
// `reopens` opens the link again for up to that long when the pty goes away.
struct PtyRun {
  PtyRun(const std::vector<std::string> &args, const Bytes &host,
         std::chrono::milliseconds reopens = std::chrono::milliseconds(0)) {
    std::vector<std::string> full = {"unit", "--pty"};
    full.insert(full.end(), args.begin(), args.end());
    subprocess::Child child = subprocess::start(qelPath, full);
    close(child.in);
    std::string line = subprocess::readLines(child, 1, 10000);
    EXPECT_FALSE(line.empty());
    link = line.substr(0, line.size() - 1);
    int fd = openRaw(link);
    EXPECT_GE(fd, 0) << link;
    EXPECT_EQ(write(fd, host.data(), host.size()), static_cast<ssize_t>(host.size()));
    uint8_t buffer[4096];
    for (;;) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) {
        break;
      }
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got > 0) {
        decoded.feed(buffer, static_cast<size_t>(got), openings);
        continue;
      }
      close(fd);
      fd = -1;
      for (const auto until = Clock::now() + reopens; fd < 0 && Clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        fd = openRaw(link);
      }
      if (fd < 0) {
        break;
      }
      ++openings;
    }
    if (fd >= 0) {
      close(fd);
    }
    result = subprocess::finish(child);
  }
  std::string link;
  Decoded decoded;
  // How many times the host opened the link again.
  int openings = 0;
  subprocess::Result result;
};

std::string summaryOf(const std::string &events) {
  const std::string text = readFile(events);
  const size_t at = text.rfind("{\"summary\"");
  EXPECT_NE(at, std::string::npos) << text;
  return at == std::string::npos ? "" : text.substr(at);
}

TEST(Unit, HostOnThePtyGetsTelemetryAndRepliesAndTheEventsSayWhatItSent) {
  const std::string events = workDir + "/pty.jsonl";
  Bytes bad = setAngle(1, 1);
  bad[15] ^= 0x40;
  const Bytes host = concat({setAngle(100, -200), bad, built(norvak_qelZoomStop)});
  const PtyRun run({"--seconds", "1.5", "--events", events, "--reply", "0x26=0102"}, host);
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  const norvak_qel_counts counts = run.decoded.counts();
  // 1.5 s at 50 and 10 Hz, from the moment the host opened the link.
  EXPECT_GE(counts.state, 50u);
  EXPECT_LE(counts.state, 76u);
  EXPECT_GE(counts.target, 10u);
  EXPECT_LE(counts.target, 16u);
  EXPECT_EQ(counts.reply, 2u);
  const std::string text = readFile(events);
  EXPECT_NE(text.find("\"command\":\"set-angle\",\"args\":[\"100\",\"-200\"],\"valid\":true"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"faults\":[\"bad checksum\"]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"command\":\"zoom-stop\""), std::string::npos) << text;
  const std::string summary = text.substr(text.rfind("{\"summary\""));
  // Exactly what the host's stream found, and the model where set angle
  // sent it.
  EXPECT_EQ(numberAfter(summary, "sent", "state"), counts.state);
  EXPECT_EQ(numberAfter(summary, "sent", "target"), counts.target);
  EXPECT_EQ(numberAfter(summary, "received", "valid"), 2u);
  EXPECT_EQ(numberAfter(summary, "received", "invalid"), 1u);
  EXPECT_NE(summary.find("\"yaw\":-200,\"pitch\":100"), std::string::npos) << summary;
}

TEST(Unit, SeededFaultsAreCountedExactly) {
  const std::string events = workDir + "/faults.jsonl";
  const PtyRun run({"--seconds", "1.5", "--events", events, "--state-hz", "200", "--seed", "5",
                    "--drop", "0.1", "--corrupt", "0.1", "--noise", "0.1", "--split"},
                   {});
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  const std::string text = readFile(events);
  const std::string summary = text.substr(text.rfind("{\"summary\""));
  const norvak_qel_counts counts = run.decoded.counts();
  const unsigned long long corrupted = numberAfter(summary, "corrupt", "state");
  EXPECT_GT(corrupted, 0u);
  EXPECT_GT(numberAfter(summary, "drop", "state"), 0u);
  EXPECT_EQ(counts.state, numberAfter(summary, "sent", "state") - corrupted);
  EXPECT_EQ(counts.bad_state, corrupted);
  EXPECT_EQ(counts.target,
            numberAfter(summary, "sent", "target") - numberAfter(summary, "corrupt", "target"));
}

// Random bytes, half frames and a flood never stop the unit: a valid
// command after them is answered, and --check names what was wrong.
TEST(Unit, BadInputNeverStopsItAndCheckFails) {
  std::mt19937 random(3);
  Bytes flood(200000);
  for (uint8_t &byte : flood) {
    byte = static_cast<uint8_t>(random());
  }
  const Bytes whole = setAngle(5, 5);
  const Bytes half(whole.begin(), whole.begin() + 9);
  const Bytes host = concat({flood, half, setAngle(7, 7), half});
  const PtyRun run({"--seconds", "1.5", "--check", "--state-hz", "0", "--target-hz", "0"}, host);
  EXPECT_EQ(run.result.status, 3) << run.result.err;
  EXPECT_GE(run.decoded.counts().reply, 1u);
  EXPECT_NE(run.result.err.find("stray bytes"), std::string::npos) << run.result.err.substr(0, 500);
  EXPECT_NE(run.result.err.find("no encoder builds"), std::string::npos);
}

// With seed 9 the first stall and hangup come within the first 1.5 s.
TEST(Unit, HangupComesBackAtTheSamePath) {
  const std::string events = workDir + "/hangup.jsonl";
  const PtyRun run({"--seconds", "2", "--events", events, "--seed", "9", "--hangup", "0.3"}, {},
                   std::chrono::milliseconds(800));
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  const std::string summary = summaryOf(events);
  const unsigned long long hangups = numberAfter(summary, "injected", "hangup");
  EXPECT_GE(hangups, 1u);
  // Each hangup, and the end, closed the link under the host; it opened the
  // same path again after each hangup and was sent state frames there.
  EXPECT_EQ(static_cast<unsigned long long>(run.openings), hangups);
  ASSERT_FALSE(run.decoded.states.empty());
  EXPECT_EQ(run.decoded.states.back().opening, run.openings);
  EXPECT_EQ(run.decoded.counts().state, numberAfter(summary, "sent", "state"));
}

TEST(Unit, StallHoldsFramesAndSendsThemAfter) {
  const std::string events = workDir + "/stall.jsonl";
  const PtyRun run({"--seconds", "2", "--events", events, "--seed", "9", "--stall", "400"}, {});
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  const std::string summary = summaryOf(events);
  EXPECT_GE(numberAfter(summary, "injected", "stall"), 1u);
  // State frames come every 20 ms but across the stall; none is lost.
  Clock::duration longest{};
  for (size_t i = 1; i < run.decoded.states.size(); ++i) {
    longest = std::max(longest, run.decoded.states[i].at - run.decoded.states[i - 1].at);
  }
  EXPECT_GE(longest, std::chrono::milliseconds(300));
  EXPECT_LT(longest, std::chrono::milliseconds(1000));
  EXPECT_EQ(run.decoded.counts().state, numberAfter(summary, "sent", "state"));
  EXPECT_EQ(run.decoded.counts().bad_state, 0u);
}

// --from: the data of a capture's state frames, sent in turn, round and
// round, each frame whole.
TEST(Unit, FromSendsTheCapturesFramesInTurn) {
  telemetry::Rng rng(11);
  std::vector<Bytes> captured;
  for (int i = 0; i < 3; ++i) {
    captured.push_back(telemetry::fixedFrame(rng, telemetry::Kind::State, true));
  }
  const std::string capture = workDir + "/from.bin";
  {
    std::ofstream file(capture, std::ios::binary);
    for (const Bytes &frame : captured) {
      file.write(reinterpret_cast<const char *>(frame.data()),
                 static_cast<std::streamsize>(frame.size()));
    }
  }
  const PtyRun run({"--seconds", "1", "--target-hz", "0", "--from", capture}, {});
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  ASSERT_GE(run.decoded.states.size(), 10u);
  const auto indexOf = [&](const Bytes &frame) {
    const auto found = std::find(captured.begin(), captured.end(), frame);
    return found == captured.end() ? -1 : static_cast<int>(found - captured.begin());
  };
  int last = indexOf(run.decoded.states[0].bytes);
  ASSERT_GE(last, 0);
  for (size_t i = 1; i < run.decoded.states.size(); ++i) {
    const int index = indexOf(run.decoded.states[i].bytes);
    EXPECT_EQ(index, (last + 1) % 3) << "state frame " << i;
    last = index;
  }
}

TEST(Unit, UdpAnswersThePeerThatLastSent) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&self), sizeof self), 0);
  sockaddr_in unit = freeLoopbackPort();
  subprocess::Child child = subprocess::start(
      qelPath, {"unit", "--udp", std::to_string(ntohs(unit.sin_port)), "--seconds", "1.5"});
  close(child.in);
  EXPECT_FALSE(subprocess::readLines(child, 1, 10000).empty());
  const Bytes command = setAngle(1, 2);
  Decoded decoded;
  uint8_t buffer[65536];
  const auto started = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - started < std::chrono::seconds(3)) {
    if (decoded.counts().reply == 0) {
      sendto(s, command.data(), command.size(), 0, reinterpret_cast<sockaddr *>(&unit),
             sizeof unit);
    }
    pollfd p = {s, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      const ssize_t got = recv(s, buffer, sizeof buffer, 0);
      if (got > 0) {
        decoded.feed(buffer, static_cast<size_t>(got));
      }
    }
  }
  close(s);
  EXPECT_EQ(subprocess::finish(child).status, 0);
  EXPECT_GE(decoded.counts().reply, 1u);
  EXPECT_GE(decoded.counts().state, 20u);
}

// The lines qel monitor --unit printed until `enough` holds of them, or 5 s
// passed; then it is stopped as Ctrl-C stops it.
subprocess::Result monitorUnit(uint16_t port,
                               const std::function<bool(const std::string &)> &enough,
                               int host = -1) {
  subprocess::Child monitor =
      subprocess::start(qelPath, {"monitor", "--unit", "127.0.0.1:" + std::to_string(port)});
  close(monitor.in);
  std::string out;
  uint8_t buffer[4096];
  for (const auto until = Clock::now() + std::chrono::seconds(5);
       !enough(out) && Clock::now() < until;) {
    out += subprocess::readLines(monitor, 1, 100);
    // The host reads what the unit sends, as a host does.
    while (host >= 0 && read(host, buffer, sizeof buffer) > 0) {
    }
  }
  subprocess::sendSignal(monitor, SIGINT);
  subprocess::Result result = subprocess::finish(monitor);
  result.out = out + result.out;
  return result;
}

// The model where the host's commands left it, and what went each way, as
// the unit's status port tells monitor; no link is watched beside it, so
// none is called lost.
TEST(Unit, MonitorShowsTheModelAndCountsOfARunningUnit) {
  const uint16_t port = ntohs(freeLoopbackPort().sin_port);
  subprocess::Child unit = subprocess::start(
      qelPath, {"unit", "--pty", "--status", std::to_string(port), "--seconds", "10"});
  close(unit.in);
  const std::string line = subprocess::readLines(unit, 1, 10000);
  ASSERT_FALSE(line.empty());
  const int host = openRaw(line.substr(0, line.size() - 1));
  ASSERT_GE(host, 0);
  ASSERT_EQ(fcntl(host, F_SETFL, O_NONBLOCK), 0);
  const Bytes track = built([](uint8_t *f) { norvak_qelTrackPoint(f, 10, -20); });
  const Bytes drift = built([](uint8_t *f) { norvak_qelGyroDriftCtrl(f, 3); });
  Bytes bad = setAngle(1, 1);
  bad[15] ^= 0x40;
  const Bytes commands = concat({setAngle(100, -200), bad, track, drift, video(2, 1)});
  ASSERT_EQ(write(host, commands.data(), commands.size()), static_cast<ssize_t>(commands.size()));
  const std::string model =
      "\n  model: yaw -2.00 deg  pitch 1.00 deg  zoom 0%  video 2/1  track 10,-20  drift 3\n";
  const std::string counts = "\n  unit: host 4 valid 1 invalid  sent ";
  const subprocess::Result monitored = monitorUnit(
      port,
      [&](const std::string &out) {
        return out.find(model) != std::string::npos && out.find(counts) != std::string::npos;
      },
      host);
  EXPECT_EQ(monitored.status, 0) << monitored.err;
  EXPECT_NE(monitored.out.find(model), std::string::npos) << monitored.out;
  const size_t at = monitored.out.rfind(counts);
  ASSERT_NE(at, std::string::npos) << monitored.out;
  unsigned long long state = 0;
  unsigned long long target = 0;
  unsigned long long replies = 0;
  char there[32] = "";
  ASSERT_EQ(
      sscanf(monitored.out.c_str() + at + counts.size(),
             "%llu state %llu target %llu reply  host %31s", &state, &target, &replies, there),
      4)
      << monitored.out;
  EXPECT_GT(state, 0u);
  EXPECT_EQ(replies, 4u) << "a reply to each valid command";
  EXPECT_STREQ(there, "there");
  EXPECT_EQ(monitored.out.find("LINK LOST"), std::string::npos) << monitored.out;
  EXPECT_EQ(monitored.out.find(" Hz "), std::string::npos) << monitored.out;
  subprocess::sendSignal(unit, SIGINT);
  close(host);
  EXPECT_EQ(subprocess::finish(unit).status, 0);
}

TEST(Unit, MonitorSaysWhenNoUnitAnswers) {
  const uint16_t port = ntohs(freeLoopbackPort().sin_port);
  const std::string none =
      "\n  unit udp 127.0.0.1:" + std::to_string(port) + ": no status answered yet\n";
  const subprocess::Result monitored = monitorUnit(
      port, [&](const std::string &out) { return out.find(none) != std::string::npos; });
  EXPECT_EQ(monitored.status, 0) << monitored.err;
  EXPECT_NE(monitored.out.find(none), std::string::npos) << monitored.out;
}

struct UsageCase {
  const char *name;
  std::vector<std::string> args;
  const char *says;
};

class UnitUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UnitUsage, IsRefusedWithStatus2) {
  std::vector<std::string> args = {"unit"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const subprocess::Result result = subprocess::run(qelPath, args);
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_NE(result.err.find(GetParam().says), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Options, UnitUsage,
    ::testing::Values(UsageCase{"NoLine", {}, "one of --pty"},
                      UsageCase{"TwoLines", {"--pty", "--udp", "5000"}, "one of --pty"},
                      UsageCase{"ToWithoutUdp", {"--pty", "--to", "1.2.3.4:5"}, "--to"},
                      UsageCase{"HangupOnUdp", {"--udp", "5000", "--hangup", "1"}, "--hangup"},
                      UsageCase{"BadProbability", {"--pty", "--drop", "2"}, "--drop"},
                      UsageCase{"BadReply", {"--pty", "--reply", "0x33"}, "--reply"},
                      UsageCase{"RateTooHigh", {"--pty", "--state-hz", "1001"}, "--state-hz"},
                      UsageCase{"StatusPortZero", {"--pty", "--status", "0"}, "1..65535"},
                      UsageCase{"StatusEmpty", {"--pty", "--status", ""}, "--status"}),
    CaseName());

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no arguments; running them needs both.
  if (argc == 3) {
    qelPath = argv[1];
    workDir = argv[2];
  }
  return RUN_ALL_TESTS();
}
