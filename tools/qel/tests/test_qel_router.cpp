// SPDX-License-Identifier: MIT
// qel router's rules in-process, without sockets: admission, the reading of
// clients' datagrams, motion ownership, the deadman's stops and the sharing
// out of the unit's frames, each driven through a recording outlet on a
// clock the test owns.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/errors.h"
#include "command_frames.h"
#include "norvak_qel_common.h"
#include "router/router.h"
#include "stream_feed.h"
#include "telemetry_stream.h"
#include "test_support.h"

namespace {

using qel::Micros;
using qel::Peer;
using Bytes = std::vector<uint8_t>;

constexpr Micros kMs = qel::kMicrosPerMs;

// Splits at the last colon, so an IPv6 address needs no brackets here: "::1:9" gives address ::1
// and port 9. The address goes through the router's own network parser, and text without a port
// after its last colon makes std::stoi throw. The port is cast without a range check, so keep it
// within 65535.
Peer peer(const char *text) {
  const std::string s = text;
  const size_t colon = s.rfind(':');
  const qel::Network n = qel::parseNetwork("peer", s.substr(0, colon));
  Peer p;
  p.v6 = n.v6;
  std::copy(n.address, n.address + 16, p.address);
  p.port = static_cast<uint16_t>(std::stoi(s.substr(colon + 1)));
  return p;
}

// The two share an address and differ in port alone, so the tests that use both also hold the
// router to telling clients apart by port.
const Peer kA = peer("127.0.0.1:40001");
const Peer kB = peer("127.0.0.1:40002");

// A frame with a parameter byte that its encoder leaves 0, sum kept right.
Bytes offStandard(Bytes f) {
  // Byte 15 holds the sum of the fifteen bytes before it, so it has to be computed after byte 12
  // is changed. The frame then passes the sum check and differs from an encoder's output in the
  // parameter byte alone. It needs a command of at least 16 bytes.
  f[12] = 0x5A;
  f[15] = norvak_ADD8(f.data(), 15);
  return f;
}
Bytes cut(Bytes f, size_t keep) {
  f.resize(keep);
  return f;
}

// One write to the unit. For a client's frame `from` is the peer's address and port as text; for a
// stop the router makes itself it begins with "router: ".
struct Written {
  Bytes bytes;
  std::string from;
};

// Records everything the router does; a client in `unreachable` loses its
// datagrams, and the link takes nothing while `linkDown`.
struct Outlet : qel::RouterOutlet {
  std::vector<Written> unit;
  std::vector<std::pair<Peer, Bytes>> sent;
  std::vector<std::string> notes;
  std::vector<Peer> unreachable;
  bool linkDown = false;

  // Failures alone are written into `taken`: the entry of a client that got its datagram keeps
  // whatever the caller put there. The caller must supply one entry per client, in the same order,
  // because the two are matched by index.
  void toClients(const std::vector<Peer> &clients, const uint8_t *bytes, size_t len,
                 std::vector<uint8_t> &taken) override {
    for (size_t i = 0; i < clients.size(); ++i) {
      if (std::find(unreachable.begin(), unreachable.end(), clients[i]) != unreachable.end()) {
        taken[i] = 0;
      } else {
        sent.emplace_back(clients[i], Bytes(bytes, bytes + len));
      }
    }
  }
  // A refused write leaves no trace in `unit`, so its size counts the frames the link really took.
  // The tests of a link that is down rely on this.
  bool toUnit(const uint8_t *bytes, size_t len, const std::string &from) override {
    if (linkDown) {
      return false;
    }
    unit.push_back({Bytes(bytes, bytes + len), from});
    return true;
  }
  void note(const std::string &line) override { notes.push_back(line); }

  std::vector<Bytes> unitBytes() const {
    std::vector<Bytes> out;
    for (const Written &w : unit) {
      out.push_back(w.bytes);
    }
    return out;
  }
};

// Holds the router and the outlet it writes to. Time enters as an argument to each call, so a test
// sets the clock itself and nothing waits.
struct Fixture {
  explicit Fixture(qel::RouterSettings settings = {}) : router(std::move(settings), outlet) {}
  void send(const Peer &from, const Bytes &bytes, Micros at) {
    router.fromClient(from, bytes.data(), bytes.size(), at);
  }
  // The peer must be a client at the time of the call. The search result is dereferenced without a
  // check, so asking for one that was denied or has left is undefined behaviour. Use
  // totals().departed for the counts of those that left.
  const qel::Client &client(const Peer &p) const {
    const auto &all = router.clients();
    return *std::find_if(all.begin(), all.end(), [&](const qel::Client &c) { return c.peer == p; });
  }
  // Must stay declared before the router: members are built in declaration order and destroyed in
  // reverse, so the outlet exists for as long as the router that was given it.
  Outlet outlet;
  qel::Router router;
};

// --- admission ---

struct AdmissionCase {
  const char *name;
  std::vector<const char *> allow;
  const char *peer;
  bool admitted;
};

class Admission : public testing::TestWithParam<AdmissionCase> {};

TEST_P(Admission, AdmitsLoopbackAndTheAllowedNetworksOnly) {
  const AdmissionCase &c = GetParam();
  qel::RouterSettings settings;
  for (const char *text : c.allow) {
    settings.allow.push_back(qel::parseNetwork("--allow", text));
  }
  Fixture f(settings);
  // A plain command that is not motion, so neither ownership nor the deadman has a say, and
  // whether it reaches the unit depends on admission alone.
  f.send(peer(c.peer), raw(0x33), 0);
  EXPECT_EQ(f.router.clients().size(), c.admitted ? 1u : 0u);
  EXPECT_EQ(f.router.totals().denied, c.admitted ? 0u : 1u);
  EXPECT_EQ(f.outlet.unit.size(), c.admitted ? 1u : 0u) << "a denied peer reached the unit";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Admission,
    testing::Values(AdmissionCase{"loopback", {}, "127.0.0.1:9", true},
                    AdmissionCase{"all_of_127", {}, "127.200.3.4:9", true},
                    AdmissionCase{"loopback_six", {}, "::1:9", true},
                    AdmissionCase{"other_denied", {}, "10.1.2.3:9", false},
                    AdmissionCase{"six_denied", {}, "2001:db8::1:9", false},
                    AdmissionCase{"in_network", {"10.0.0.0/8"}, "10.1.2.3:9", true},
                    AdmissionCase{"odd_prefix_in", {"192.168.1.128/25"}, "192.168.1.200:9", true},
                    AdmissionCase{"odd_prefix_out", {"192.168.1.128/25"}, "192.168.1.100:9", false},
                    AdmissionCase{"host_only", {"192.168.1.7"}, "192.168.1.8:9", false},
                    AdmissionCase{
                        "second_allow", {"10.0.0.0/8", "172.16.0.0/12"}, "172.31.0.1:9", true},
                    AdmissionCase{"six_network", {"2001:db8::/32"}, "2001:db8:5::1:9", true},
                    AdmissionCase{"families_apart", {"0.0.0.0/0"}, "2001:db8::1:9", false},
                    AdmissionCase{"everyone", {"0.0.0.0/0"}, "8.8.8.8:9", true}),
    CaseName());

// Host names are refused rather than looked up, and a prefix must be a number no longer than its
// family's address: 32 bits for IPv4, 128 for IPv6. A slash with nothing after it is an error, not
// a missing prefix.
TEST(Admission, RefusesNetworksThatAreNotLiterals) {
  for (const char *text : {"", "localhost", "10.0.0.0/33", "::1/129", "10.0.0.0/", "1.2.3.4/x"}) {
    EXPECT_THROW(qel::parseNetwork("--allow", text), qel::UsageError) << text;
  }
}

TEST(Group, TakesIPv4MulticastGroupsWithAPortOnly) {
  for (const char *text : {"224.0.0.1:1", "239.255.255.255:65535", "230.1.2.3:5001"}) {
    EXPECT_EQ(qel::parseGroup("--multicast", text), peer(text)) << text;
  }
  for (const char *text :
       {"", "5001", "223.255.255.255:5001", "240.0.0.1:5001", "127.0.0.1:5001", "239.1.1.1",
        "239.1.1.1:0", "239.1.1.1:65536", "[ff02::1]:5001", "localhost:5001"}) {
    EXPECT_THROW(qel::parseGroup("--multicast", text), qel::UsageError) << text;
  }
}

// --- the client datagram parser ---

struct DatagramCase {
  const char *name;
  Bytes bytes;
  std::vector<size_t> lengths;  // of the frames found, in order
  // Frames that were recognised but whose sum is wrong.
  uint64_t bad;
  // Bytes outside every valid frame. Those of a frame with a bad sum are among them, so such a
  // frame shows in both this count and `bad`.
  uint64_t stray;
  // Compared with each frame found, so it goes unchecked in a case that finds none.
  bool message;
  // For each frame found, whether it is one an encoder could have built; a message that carries a
  // command is judged by that command.
  std::vector<bool> standard;
};

class HostDatagram : public testing::TestWithParam<DatagramCase> {};

TEST_P(HostDatagram, FindsWholeValidFramesAndCountsTheRest) {
  const DatagramCase &c = GetParam();
  const qel::HostDatagram d = qel::readHostDatagram(c.bytes.data(), c.bytes.size());
  std::vector<size_t> lengths;
  std::vector<bool> standard;
  for (const qel::DatagramFrame &f : d.frames) {
    lengths.push_back(f.length);
    standard.push_back(f.standard);
    EXPECT_EQ(f.message, c.message);
    EXPECT_LE(f.offset + f.length, c.bytes.size());
  }
  EXPECT_EQ(lengths, c.lengths);
  EXPECT_EQ(standard, c.standard);
  EXPECT_EQ(d.bad, c.bad);
  EXPECT_EQ(d.stray, c.stray);
}

// A command is 16 bytes and a message adds 4 to its payload, so payloads of 3 and 0 bytes give
// lengths 7 and 4, and a wrapped command gives 20. In bad_sum_dropped the first 16 bytes count as
// one bad frame and 16 stray bytes, and the reader still finds the good frame after them. A cut
// frame or noise is stray without being bad.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostDatagram,
    testing::Values(
        DatagramCase{"empty", {}, {}, 0, 0, false, {}},
        DatagramCase{"one_command", turn(10, 20), {16}, 0, 0, false, {true}},
        DatagramCase{"three_commands",
                     concat({turn(1, 2), zoomUp(5), video(2, 3)}),
                     {16, 16, 16},
                     0,
                     0,
                     false,
                     {true, true, true}},
        DatagramCase{"bad_sum_dropped",
                     concat({badSum(turn(1, 2)), zoomStop()}),
                     {16},
                     1,
                     16,
                     false,
                     {true}},
        DatagramCase{"stray_between",
                     concat({turnStop(), Bytes{1, 2, 3}, zoomStop()}),
                     {16, 16},
                     0,
                     3,
                     false,
                     {true, true}},
        DatagramCase{"cut_frame", cut(turn(1, 2), 10), {}, 0, 10, false, {}},
        DatagramCase{"off_standard", offStandard(turn(1, 2)), {16}, 0, 0, false, {false}},
        DatagramCase{"noise", Bytes{0xEB, 0xEB, 0x90, 7, 8}, {}, 0, 5, false, {}},
        DatagramCase{"messages",
                     concat({message({1, 2, 3}), message({})}),
                     {7, 4},
                     0,
                     0,
                     true,
                     {true, true}},
        DatagramCase{"message_of_a_command", message(turn(3, 4)), {20}, 0, 0, true, {true}},
        DatagramCase{"message_of_an_odd_command",
                     message(offStandard(turn(3, 4))),
                     {20},
                     0,
                     0,
                     true,
                     {false}},
        DatagramCase{"message_bad_sum", badSum(message({1, 2, 3})), {}, 1, 7, true, {}}),
    CaseName());

// The description looks inside the message: the encoder reported is that of the turn being
// carried, which is what lets wrapped motion fall under the same ownership rules as bare motion.
TEST(HostDatagram, DescribesAWrappedCommandAsItsOwn) {
  const Bytes m = message(turn(3, 4));
  const qel::HostDatagram d = qel::readHostDatagram(m.data(), m.size());
  ASSERT_EQ(d.frames.size(), 1u);
  EXPECT_TRUE(d.frames[0].described);
  EXPECT_EQ(d.frames[0].command.encoder, NORVAK_QEL_ENCODER_TURN);
}

// --- what reaches the unit ---

TEST(Router, WritesEachValidFrameWholeInOrderAndNothingElse) {
  Fixture f;
  // Two valid frames with 2 loose bytes and a damaged 16-byte frame between them. The damaged one
  // adds 1 to `dropped` and its bytes join the loose ones, which makes the 18 stray bytes expected
  // below.
  f.send(kA, concat({turn(1, 2), Bytes{9, 9}, badSum(zoomUp(3)), raw(0x33)}), 0);
  f.send(kB, raw(0x34), 1);
  // A datagram is read as commands or as messages, never both.
  f.send(kB, message({5, 6}), 1);
  // The command comes first and settles how the datagram is read, so the 5 bytes of the message
  // after it count as stray and are not written.
  f.send(kB, concat({raw(0x35), message({7})}), 1);
  // This is motion, and it passes because A's turn in the first datagram made A the owner.
  f.send(kA, video(1, 2), 2);
  EXPECT_EQ(f.outlet.unitBytes(), (std::vector<Bytes>{turn(1, 2), raw(0x33), raw(0x34),
                                                      message({5, 6}), raw(0x35), video(1, 2)}));
  EXPECT_EQ(f.outlet.unit[0].from, "127.0.0.1:40001");
  EXPECT_EQ(f.outlet.unit[2].from, "127.0.0.1:40002");
  EXPECT_EQ(f.client(kA).counts.commandsIn, 3u);
  EXPECT_EQ(f.client(kA).counts.dropped, 1u);
  EXPECT_EQ(f.client(kA).counts.strayBytes, 18u);
  EXPECT_EQ(f.client(kB).counts.commandsIn, 3u);
  EXPECT_EQ(f.client(kB).counts.strayBytes, message({7}).size());
}

// Strictness affects a frame whose sum is right but whose bytes no encoder gives. By default it
// goes through unchanged; under `strict` it is refused and counted, and the standard frame behind
// it in the same datagram still passes.
TEST(Router, StrictRefusesWhatNoEncoderBuilds) {
  for (const bool strict : {false, true}) {
    qel::RouterSettings settings;
    settings.strict = strict;
    Fixture f(settings);
    f.send(kA, concat({offStandard(raw(0x33)), raw(0x33)}), 0);
    EXPECT_EQ(f.outlet.unit.size(), strict ? 1u : 2u);
    EXPECT_EQ(f.client(kA).counts.refused, strict ? 1u : 0u);
  }
}

TEST(Router, FramesThatFindTheLinkDownAreDroppedAndCounted) {
  Fixture f;
  f.outlet.linkDown = true;
  f.send(kA, concat({raw(0x33), raw(0x34)}), 0);
  // A frame the link did not take counts as dropped and not as a command in, so `commandsIn`
  // stands for frames that were written.
  EXPECT_EQ(f.client(kA).counts.dropped, 2u);
  EXPECT_EQ(f.client(kA).counts.commandsIn, 0u);
}

// --- ownership of motion ---

struct Step {
  Peer from;
  Bytes frame;
  Micros at;
  // True if the step must add exactly one write to the unit, false if it must add none and count
  // as one refusal.
  bool passes;
};

struct OwnershipCase {
  const char *name;
  bool shared;
  std::vector<Step> steps;
};

class Ownership : public testing::TestWithParam<OwnershipCase> {};

TEST_P(Ownership, RefusesOthersMotionWhileTheOwnerHoldsIt) {
  const OwnershipCase &c = GetParam();
  qel::RouterSettings settings;
  settings.shared = c.shared;
  // The steps reach 10 s. A deadman longer than that keeps the router's own stops out of the
  // writes counted for each step.
  settings.deadman = 60 * qel::kMicrosPerSecond;
  Fixture f(settings);
  uint64_t refused = 0;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step &s = c.steps[i];
    const size_t before = f.outlet.unit.size();
    f.send(s.from, s.frame, s.at);
    EXPECT_EQ(f.outlet.unit.size() - before, s.passes ? 1u : 0u) << "step " << i;
    refused += s.passes ? 0 : 1;
  }
  // A client's counts move to `departed` when it leaves, so adding both parts gives every refusal
  // whether or not the client is still listed.
  EXPECT_EQ(
      f.router.totals().departed.refused +
          [&] {
            uint64_t n = 0;
            for (const qel::Client &client : f.router.clients()) {
              n += client.counts.refused;
            }
            return n;
          }(),
      refused);
}

// No case sets the hold, so this has to equal the router's default. If that default changes, the
// cases built on this value fail with it.
constexpr Micros kHold = 5 * qel::kMicrosPerSecond;

// In hold_runs_from_the_last_motion A moves at 0 and at 4.999 s, so its hold ends at 9.999 s: B is
// refused at 5.001 s and passes at exactly 9.999 s. B then owns the motion, and A is refused at 10
// s. A stop from B passes but hands nothing over, so B's turn right after it is still refused. A
// command that is not motion does not lengthen the hold, though it does keep the deadman quiet.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ownership,
    testing::Values(
        OwnershipCase{"other_refused",
                      false,
                      {{kA, turn(1, 1), 0, true},
                       {kB, turn(2, 2), kMs, false},
                       {kB, setAngle(0, 0), 2 * kMs, false},
                       {kB, zoomUp(9), 3 * kMs, false},
                       {kB, video(2, 0), 4 * kMs, false},
                       {kA, setAngle(5, 5), 5 * kMs, true}}},
        OwnershipCase{
            "not_motion_passes", false, {{kA, turn(1, 1), 0, true}, {kB, raw(0x33), kMs, true}}},
        OwnershipCase{"stops_pass_from_anyone",
                      false,
                      {{kA, turn(1, 1), 0, true},
                       {kB, turnStop(), kMs, true},
                       {kB, zoomStop(), kMs, true},
                       {kB, turn(1, 1), 2 * kMs, false}}},
        OwnershipCase{"hold_runs_from_the_last_motion",
                      false,
                      {{kA, turn(1, 1), 0, true},
                       {kA, turn(1, 2), kHold - kMs, true},
                       {kB, turn(2, 2), kHold + kMs, false},
                       {kB, turn(2, 2), 2 * kHold - kMs, true},
                       {kA, turn(1, 1), 2 * kHold, false}}},
        OwnershipCase{"keepalive_holds_nothing",
                      false,
                      {{kA, turn(1, 1), 0, true},
                       {kA, raw(0x33), kHold - kMs, true},
                       {kB, turn(2, 2), kHold, true}}},
        OwnershipCase{"shared", true, {{kA, turn(1, 1), 0, true}, {kB, turn(2, 2), kMs, true}}},
        OwnershipCase{"wrapped_motion_owned",
                      false,
                      {{kA, message(turn(1, 1)), 0, true}, {kB, message(turn(2, 2)), kMs, false}}}),
    CaseName());

// The hold excludes its end: one microsecond before 5 s A is still the owner, and at 5 s there is
// none.
TEST(Ownership, NamesTheOwnerUntilTheHoldEnds) {
  Fixture f;
  f.send(kA, turn(1, 1), 0);
  ASSERT_NE(f.router.owner(kHold - 1), nullptr);
  EXPECT_EQ(f.router.owner(kHold - 1)->peer, kA);
  EXPECT_EQ(f.router.owner(kHold), nullptr);
}

// --- the deadman ---

struct DeadmanCase {
  const char *name;
  std::vector<Bytes> motion;  // sent by A at 0
  Micros keepaliveEvery;      // A sends a non-motion datagram this often; 0 never
  Micros until;               // ticks every 10 ms up to here
  bool stopRouter;            // then stops the router
  std::vector<Bytes> stops;   // the router's own writes
  // Empty where no stop is expected.
  const char *reason;         // in the note of the stop
};

class Deadman : public testing::TestWithParam<DeadmanCase> {};

TEST_P(Deadman, StopsTheMotionInEffectOnceAndSaysWhy) {
  const DeadmanCase &c = GetParam();
  qel::RouterSettings settings;
  // Longer than the longest case, 2.5 s, so the owner is not removed as idle and the stops are put
  // down to its silence or to the router stopping. The deadman keeps its default, which the
  // expected text shows to be 1000 ms.
  settings.idle = 3 * qel::kMicrosPerSecond;
  Fixture f(settings);
  for (const Bytes &frame : c.motion) {
    f.send(kA, frame, 0);
  }
  // Everything up to here is the client's own motion. The keepalives below hold no frame and write
  // nothing, so each later write is one of the router's stops.
  const size_t clientWrites = f.outlet.unit.size();
  for (Micros t = 0; t <= c.until; t += 10 * kMs) {
    // The keepalive goes out before the tick of the same instant, so the router has heard from the
    // client by the time it checks for silence.
    if (c.keepaliveEvery != 0 && t > 0 && t % c.keepaliveEvery == 0) {
      f.send(kA, Bytes{0}, t);
    }
    f.router.tick(t);
  }
  if (c.stopRouter) {
    // Called twice because stopping must write each stop once: after the first call no motion is
    // in effect and the second has nothing to send.
    f.router.stop();
    f.router.stop();
  }
  std::vector<Bytes> stops;
  for (size_t i = clientWrites; i < f.outlet.unit.size(); ++i) {
    stops.push_back(f.outlet.unit[i].bytes);
    EXPECT_EQ(f.outlet.unit[i].from.rfind("router: ", 0), 0u);
  }
  EXPECT_EQ(stops, c.stops);
  EXPECT_EQ(f.router.totals().stops, c.stops.size());
  // An empty reason is found in any text, so for cases without stops this asks whether there is a
  // "sent " note at all, and the answer must be no.
  const bool noted = std::any_of(f.outlet.notes.begin(), f.outlet.notes.end(), [&](auto &note) {
    return note.rfind("sent ", 0) == 0 && note.find(c.reason) != std::string::npos;
  });
  EXPECT_EQ(noted, !c.stops.empty()) << c.reason;
}

// Turn and zoom are tracked apart: zoom_too needs both stops, turn first, and router_stopping
// sends the zoom stop alone. The last three cases also stop the router and still expect no write,
// which shows that a turn of 0 0, a turn stop and a set-angle each leave no turn in effect.
INSTANTIATE_TEST_SUITE_P(
    Cases, Deadman,
    testing::Values(
        DeadmanCase{"silent_owner",
                    {turn(100, 0)},
                    0,
                    2000 * kMs,
                    false,
                    {turnStop()},
                    "sent nothing for 1000 ms"},
        DeadmanCase{"zoom_too",
                    {turn(0, 5), zoomUp(20)},
                    0,
                    2000 * kMs,
                    false,
                    {turnStop(), zoomStop()},
                    "sent nothing for 1000 ms"},
        DeadmanCase{"keepalives_hold_it", {turn(100, 0)}, 500 * kMs, 2500 * kMs, false, {}, ""},
        DeadmanCase{"router_stopping",
                    {zoomUp(20)},
                    500 * kMs,
                    900 * kMs,
                    true,
                    {zoomStop()},
                    "the router is stopping"},
        DeadmanCase{"turn_zero_is_no_motion", {turn(0, 0)}, 0, 2000 * kMs, true, {}, ""},
        DeadmanCase{"stopped_by_its_owner", {turn(5, 5), turnStop()}, 0, 2000 * kMs, true, {}, ""},
        DeadmanCase{
            "angle_ends_the_turn", {turn(5, 5), setAngle(0, 0)}, 0, 2000 * kMs, true, {}, ""}),
    CaseName());

TEST(Deadman, StopsWhenTheOwnerLeaves) {
  qel::RouterSettings settings;
  // The idle time is set below the deadman, so at 600 ms the owner leaves before its silence of
  // 2000 ms is reached, and the stop must give the leaving as its reason.
  settings.idle = 500 * kMs;
  settings.deadman = 2000 * kMs;
  Fixture f(settings);
  f.send(kA, turn(7, 7), 0);
  f.router.tick(600 * kMs);
  EXPECT_TRUE(f.router.clients().empty());
  ASSERT_EQ(f.outlet.unitBytes(), (std::vector<Bytes>{turn(7, 7), turnStop()}));
  EXPECT_NE(f.outlet.notes.back().find("its owner 127.0.0.1:40001 left"), std::string::npos)
      << f.outlet.notes.back();
}

// The earliest deadline wins. B, last heard at 50 ms, is due at 3050 ms, before A at 3100. A's
// turn at 200 ms adds a deadman time of 200 + 1000 = 1200 ms, which comes first until the tick at
// that moment sends the stop. B's idle time is then next again.
TEST(Deadman, NextDueIsTheFirstIdleTimeOrTheDeadmansTime) {
  qel::RouterSettings settings;
  settings.idle = 3000 * kMs;
  Fixture f(settings);
  EXPECT_EQ(f.router.nextDue(), INT64_MAX) << "nothing to do without clients";
  f.send(kA, Bytes{0}, 100 * kMs);
  f.send(kB, Bytes{0}, 50 * kMs);
  EXPECT_EQ(f.router.nextDue(), 3050 * kMs);
  f.send(kA, turn(1, 1), 200 * kMs);
  EXPECT_EQ(f.router.nextDue(), 1200 * kMs);
  f.router.tick(1200 * kMs);
  EXPECT_EQ(f.router.nextDue(), 3050 * kMs) << "the turn was stopped";
}

// A stop the link did not take leaves the motion in effect, so the next tick tries again. Once it
// is written, the tick at 1520 ms must not send a second one.
TEST(Deadman, RetriesAStopThatFoundTheLinkDown) {
  Fixture f;
  f.send(kA, turn(7, 7), 0);
  f.outlet.linkDown = true;
  f.router.tick(1500 * kMs);
  EXPECT_EQ(f.outlet.unit.size(), 1u);
  f.outlet.linkDown = false;
  f.router.tick(1510 * kMs);
  f.router.tick(1520 * kMs);
  EXPECT_EQ(f.outlet.unitBytes(), (std::vector<Bytes>{turn(7, 7), turnStop()}));
}

// --- the unit's frames to the clients ---

// The frames in a client's datagrams, each datagram read alone.
std::vector<Bytes> framesIn(const std::vector<Bytes> &datagrams) {
  std::vector<Bytes> frames;
  for (const Bytes &d : datagrams) {
    norvak_qel_stream s;
    // A fresh parser for each datagram, so a frame split over two of them is not put back together
    // here. The size check below then fails, since the frame lengths must add up to the whole
    // datagram.
    norvak_qelStreamInit(&s, kState | kTarget | kReply);
    size_t framed = 0;
    for (const Found &frame : feedChunk(s, d.data(), d.size())) {
      frames.push_back(frame.data);
      framed += frame.data.size();
    }
    EXPECT_EQ(framed, d.size()) << "a datagram holds a partial frame or other bytes";
    EXPECT_LE(d.size(), qel::kClientDatagramMax);
  }
  return frames;
}

TEST(FanOut, EveryClientGetsEveryFrameWholeInLinkOrder) {
  telemetry::StreamOptions options;
  options.frames = 400;
  // Set in the tests that compare the output with the generator's own list of frames. The test
  // with an unreachable client leaves it out and measures against the router's count of frames
  // instead.
  options.noSyncInData = true;
  const telemetry::Stream stream = telemetry::telemetryStream(7, options);
  // Pieces of one byte make the router carry each frame over many calls, while 4000 bytes can hold
  // many frames at once. The frames sent must be the same for every size, though the way they are
  // grouped into datagrams may differ.
  for (const size_t chunk : {size_t{1}, size_t{7}, size_t{31}, size_t{4000}}) {
    Fixture f;
    // One byte that is no frame is enough to join: nothing is written to the unit and no motion is
    // claimed.
    f.send(kA, Bytes{0}, 0);
    f.send(kB, Bytes{0}, 0);
    for (size_t at = 0; at < stream.bytes.size(); at += chunk) {
      const size_t n = std::min(chunk, stream.bytes.size() - at);
      f.router.fromUnit(stream.bytes.data() + at, n);
    }
    std::vector<Bytes> expected;
    for (const telemetry::Frame &frame : stream.frames) {
      expected.push_back(frame.bytes);
    }
    for (const Peer &p : {kA, kB}) {
      std::vector<Bytes> datagrams;
      for (const auto &[to, bytes] : f.outlet.sent) {
        if (to == p) {
          datagrams.push_back(bytes);
        }
      }
      EXPECT_EQ(framesIn(datagrams), expected) << "chunk " << chunk;
      EXPECT_EQ(f.client(p).counts.framesOut, expected.size());
      EXPECT_EQ(f.client(p).counts.datagramsOut, datagrams.size());
    }
    EXPECT_EQ(f.router.totals().unitFrames, expected.size());
  }
}

TEST(FanOut, AClientThatCannotTakeItsDatagramsLosesOnlyItsOwn) {
  telemetry::StreamOptions options;
  options.frames = 50;
  const telemetry::Stream stream = telemetry::telemetryStream(3, options);
  Fixture f;
  f.send(kA, Bytes{0}, 0);
  f.send(kB, Bytes{0}, 0);
  f.outlet.unreachable = {kB};
  // The split is by bytes and may fall inside a frame. The router's reading of the link goes on
  // across the two calls, whatever became of the datagrams in between.
  f.router.fromUnit(stream.bytes.data(), stream.bytes.size() / 2);
  f.outlet.unreachable.clear();
  f.router.fromUnit(stream.bytes.data() + stream.bytes.size() / 2,
                    stream.bytes.size() - stream.bytes.size() / 2);
  const qel::ClientCounts &a = f.client(kA).counts;
  const qel::ClientCounts &b = f.client(kB).counts;
  EXPECT_EQ(a.framesLost, 0u);
  EXPECT_EQ(a.framesOut, f.router.totals().unitFrames);
  EXPECT_GT(b.framesLost, 0u);
  EXPECT_EQ(b.framesOut + b.framesLost, f.router.totals().unitFrames);
  // Both clients are offered the same datagrams, so what B got and what it lost must add up to
  // what A got.
  EXPECT_EQ(b.datagramsOut + b.datagramsLost, a.datagramsOut);
}

// With `raw` there is no search for frames, so random bytes pass too. Datagram borders are free as
// long as none exceeds the maximum; joined in order they must give back the link's bytes exactly.
TEST(FanOut, RawForwardsTheLinkBytesAsTheyCame) {
  qel::RouterSettings settings;
  settings.raw = true;
  Fixture f(settings);
  f.send(kA, Bytes{0}, 0);
  const Bytes noise = telemetry::randomBytes(5, 4000);
  f.router.fromUnit(noise.data(), 3000);
  f.router.fromUnit(noise.data() + 3000, 1000);
  Bytes got;
  for (const auto &[to, bytes] : f.outlet.sent) {
    EXPECT_LE(bytes.size(), qel::kClientDatagramMax);
    got.insert(got.end(), bytes.begin(), bytes.end());
  }
  EXPECT_EQ(got, noise);
}

TEST(FanOut, AReopenedLinkCompletesNoFrameAcrossTheLoss) {
  Fixture f;
  f.send(kA, Bytes{0}, 0);
  telemetry::StreamOptions options;
  options.frames = 1;
  options.noSyncInData = true;
  options.noiseRate = 0;
  const Bytes frame = telemetry::telemetryStream(11, options).frames[0].bytes;
  f.router.fromUnit(frame.data(), frame.size() / 2);
  // Throws away the half frame read so far. Without this the second half would complete a frame
  // from bytes on either side of the loss.
  f.router.linkReopened();
  f.router.fromUnit(frame.data() + frame.size() / 2, frame.size() - frame.size() / 2);
  EXPECT_TRUE(f.outlet.sent.empty());
  f.router.fromUnit(frame.data(), frame.size());
  EXPECT_EQ(f.outlet.sent.size(), 1u);
}

// With a group, each datagram goes to it once, whether or not anyone
// joined, and never to a client: a member that joined would get it twice.
TEST(FanOut, AGroupGetsEveryDatagramOnceAndNoClientACopy) {
  telemetry::StreamOptions options;
  options.frames = 200;
  options.noSyncInData = true;
  const telemetry::Stream stream = telemetry::telemetryStream(5, options);
  qel::RouterSettings settings;
  settings.group = peer("239.255.42.1:5001");
  Fixture f(settings);
  const size_t half = stream.bytes.size() / 2;
  // Sent before anyone has joined: the group gets its datagrams even while the list of clients is
  // empty.
  f.router.fromUnit(stream.bytes.data(), half);
  f.send(kA, Bytes{0}, 0);
  f.send(kB, Bytes{0}, 0);
  for (size_t at = half; at < stream.bytes.size(); at += 31) {
    f.router.fromUnit(stream.bytes.data() + at, std::min<size_t>(31, stream.bytes.size() - at));
  }
  std::vector<Bytes> datagrams;
  for (const auto &[to, bytes] : f.outlet.sent) {
    ASSERT_EQ(to, *settings.group) << "a unit datagram went to a client";
    datagrams.push_back(bytes);
  }
  std::vector<Bytes> expected;
  for (const telemetry::Frame &frame : stream.frames) {
    expected.push_back(frame.bytes);
  }
  // The full list is expected, including the frames from before A and B joined and the one that
  // may straddle the half.
  EXPECT_EQ(framesIn(datagrams), expected);
  const qel::ClientCounts &group = f.router.totals().group;
  EXPECT_EQ(group.framesOut, expected.size());
  EXPECT_EQ(group.datagramsOut, datagrams.size());
  for (const Peer &p : {kA, kB}) {
    EXPECT_EQ(f.client(p).counts.framesOut + f.client(p).counts.datagramsOut, 0u);
  }
}

// A send the system did not take is the group's loss, counted, and the
// status line and the status reply say where the frames went.
TEST(FanOut, TheGroupsLossIsCountedAndTheStatusNamesTheGroup) {
  telemetry::StreamOptions options;
  options.frames = 1;
  options.noSyncInData = true;
  options.noiseRate = 0;
  const Bytes frame = telemetry::telemetryStream(11, options).frames[0].bytes;
  qel::RouterSettings settings;
  settings.group = peer("239.255.42.1:5001");
  Fixture f(settings);
  f.router.fromUnit(frame.data(), frame.size());
  // Marks the group's address as failing for the next two frames, so of three frames one is out
  // and two are lost, each in its own datagram.
  f.outlet.unreachable = {*settings.group};
  f.router.fromUnit(frame.data(), frame.size());
  f.router.fromUnit(frame.data(), frame.size());
  f.outlet.unreachable.clear();
  const std::string groupCounts =
      "group 239.255.42.1:5001: 1 frame out in 1 datagram, 2 lost (2 frames)";
  EXPECT_NE(f.router.status(0).find("unit: 3 frames; to " + groupCounts + "; clients: "),
            std::string::npos)
      << f.router.status(0);
  const std::string ask = qel::kStatusRequest;
  f.send(kA, Bytes(ask.begin(), ask.end()), 0);
  // The outlet keeps no record of the two lost sends, which leaves the first frame's datagram at
  // index 0 and the status reply at index 1.
  ASSERT_EQ(f.outlet.sent.size(), 2u);
  EXPECT_EQ(f.outlet.sent[1].first, kA) << "the reply went to the group";
  const std::string reply(f.outlet.sent[1].second.begin(), f.outlet.sent[1].second.end());
  EXPECT_NE(reply.find("\nmotion free\nframes to " + groupCounts + "\nclient "), std::string::npos)
      << reply;
}

// --- the status a client asks for ---

TEST(Status, AnswersTheAskerAloneWithTheLinkTheOwnerAndEachClient) {
  // No tick runs here, so the deadman does not stop A's turn, and at 1.5 s A is still within its 5
  // s hold and named as owner. The request itself counts as hearing from B, hence its "0.0 s ago".
  Fixture f;
  f.router.setLinkState("/dev/ttyUSB0: up");
  f.send(kA, turn(1, 1), 0);
  f.send(kB, concat({raw(0x33), badSum(raw(0x34))}), 100 * kMs);
  const std::string ask = qel::kStatusRequest;
  f.send(kB, Bytes(ask.begin(), ask.end()), 1500 * kMs);
  ASSERT_EQ(f.outlet.sent.size(), 1u);
  EXPECT_EQ(f.outlet.sent[0].first, kB);
  const std::string reply(f.outlet.sent[0].second.begin(), f.outlet.sent[0].second.end());
  EXPECT_EQ(reply,
            "QEL ROUTER STATUS\n"
            "link /dev/ttyUSB0: up\n"
            "motion owned by 127.0.0.1:40001\n"
            "client 127.0.0.1:40001: 0 frames out, 1 command in, 0 refused, 0 dropped, 0 lost, "
            "last seen 1.5 s ago\n"
            "client 127.0.0.1:40002: 0 frames out, 1 command in, 0 refused, 1 dropped, 0 lost, "
            "last seen 0.0 s ago\n"
            "host commands: cmd 1, turn 1; 0 departing; 1 damaged\n"
            "command: turn 1 1\n"
            "command: cmd 0x33\n");
  EXPECT_EQ(f.outlet.unit.size(), 2u) << "the request reached the unit";
  // The 16 bytes are those of the damaged command alone; the request adds none.
  EXPECT_EQ(f.client(kB).counts.strayBytes, 16u) << "the request counted as stray bytes";
}

// Every valid frame a client sent is among the commands, refused or passed,
// a network message by its payload; a departure is named after its words.
TEST(Status, NamesTheClientsCommandsRefusedOrNot) {
  Fixture f;
  f.send(kA, turn(5, 0), 0);
  // Refused, because A has held the motion since 0, yet it must still appear among the commands.
  f.send(kB, turn(0, 5), 10 * kMs);
  // The first message is not motion and passes; the second has a wrong sum and shows up only as
  // the one damaged frame.
  f.send(kB, concat({message({0xEB, 0x01}), badSum(message({0x02}))}), 20 * kMs);
  f.send(kA, offStandard(setAngle(100, -200)), 30 * kMs);
  ASSERT_EQ(f.client(kB).counts.refused, 1u);
  const std::string ask = qel::kStatusRequest;
  f.send(kA, Bytes(ask.begin(), ask.end()), 40 * kMs);
  ASSERT_EQ(f.outlet.sent.size(), 1u);
  const std::string reply(f.outlet.sent[0].second.begin(), f.outlet.sent[0].second.end());
  // If the heading is absent, find gives npos and substr throws, so the test fails here rather
  // than on a comparison.
  const std::string commands = reply.substr(reply.find("host commands"));
  EXPECT_EQ(commands,
            "host commands: net 1, set-angle 1, turn 2; 1 departing; 1 damaged\n"
            "command: turn 5 0\n"
            "command: turn 0 5\n"
            "command: net EB01\n"
            "command: set-angle 100 -200 (byte 12 not zero)\n")
      << reply;
}

// --- joining and leaving ---

TEST(Clients, JoinOnAnyDatagramLeaveAfterTheIdleTimeAndKeepTheirCounts) {
  qel::RouterSettings settings;
  settings.idle = 1000 * kMs;
  Fixture f(settings);
  // An empty datagram joins a client as well, and counts as a datagram in.
  f.send(kA, Bytes{}, 0);
  f.send(kB, raw(0x33), 0);
  f.send(kA, Bytes{1}, 900 * kMs);
  // B was last heard at 0 and leaves at exactly the idle time. A's datagram at 900 ms put its own
  // leaving off to 1900 ms.
  f.router.tick(1000 * kMs);
  ASSERT_EQ(f.router.clients().size(), 1u);
  EXPECT_EQ(f.router.clients()[0].peer, kA);
  f.router.tick(1900 * kMs);
  EXPECT_TRUE(f.router.clients().empty());
  EXPECT_EQ(f.router.totals().joins, 2u);
  EXPECT_EQ(f.router.totals().leaves, 2u);
  // Two from A, the empty one included, and one from B.
  EXPECT_EQ(f.router.totals().departed.datagramsIn, 3u);
  EXPECT_EQ(f.router.totals().departed.commandsIn, 1u);
  f.send(kB, Bytes{}, 2000 * kMs);
  EXPECT_EQ(f.router.totals().joins, 3u) << "a client that left joins again";
}

}  // namespace
