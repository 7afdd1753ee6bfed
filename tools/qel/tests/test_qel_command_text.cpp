// SPDX-License-Identifier: MIT
// How every qel subcommand prints a frame of the host's direction: each
// frame of the shared table of command descriptions reads as the table's
// words and departures, and the words of each valid frame, given to qel
// encode, rebuild exactly its bytes; and the tally of them that a live view
// shows.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "capture/command_tally.h"
#include "capture/command_text.h"
#include "command_descriptions.h"
#include "commands/encode_commands.h"
#include "norvak_qel_common.h"
#include "test_support.h"

// A failing case by its name, not its bytes in memory.
static void PrintTo(const CommandDescriptionCase &entry, std::ostream *os) { *os << entry.name; }

namespace {

// What qel encode builds from `words` ("set-angle 9000 -18000").
qel::Bytes encoded(const std::string &command, const std::vector<std::string> &args) {
  for (const qel::EncodeCommand &known : qel::encodeCommands()) {
    if (command == known.name) {
      return known.build(args);
    }
  }
  ADD_FAILURE() << "qel encode has no command " << command;
  return {};
}

class SharedTable : public ::testing::TestWithParam<CommandDescriptionCase> {};

TEST_P(SharedTable, PrintsTheTablesWordsAndDepartures) {
  const CommandDescriptionCase &entry = GetParam();
  const qel::CommandText text = qel::commandText(entry.bytes);
  EXPECT_EQ(text.words(), entry.words);
  EXPECT_EQ(text.departures(), entry.departures);
  EXPECT_EQ(text.valid, entry.departures[0] == '\0');
  EXPECT_EQ(text.line(), text.valid ? std::string(entry.words)
                                    : std::string(entry.words) + " " + entry.departures);
  if (text.valid) {
    EXPECT_EQ(encoded(text.command, text.args),
              qel::Bytes(entry.bytes, entry.bytes + NORVAK_QEL_FRAME_SIZE));
  }
}

INSTANTIATE_TEST_SUITE_P(Command, SharedTable,
                         ::testing::ValuesIn(command_descriptions,
                                             command_descriptions + COMMAND_DESCRIPTION_COUNT),
                         CaseName());

struct NetCase {
  const char *name;
  std::vector<uint8_t> payload;
  std::string words;
};

class NetWords : public ::testing::TestWithParam<NetCase> {};

TEST_P(NetWords, RebuildTheMessage) {
  const NetCase &c = GetParam();
  const std::string words = qel::netMessageWords(c.payload.data(), c.payload.size());
  EXPECT_EQ(words, c.words);
  qel::Bytes message(NORVAK_QEL_NET_MESSAGE_SIZE(c.payload.size()));
  qel_msgNetSendPre(message.data(), c.payload.data(), static_cast<uint8_t>(c.payload.size()));
  // The shell hands '' on as an empty argument.
  const std::string hex = words.substr(4) == "''" ? "" : words.substr(4);
  EXPECT_EQ(encoded("net", {hex}), message);
}

INSTANTIATE_TEST_SUITE_P(Payloads, NetWords,
                         ::testing::Values(NetCase{"Three", {0x01, 0x02, 0x03}, "net 010203"},
                                           NetCase{"HighDigits", {0xAB, 0xEB, 0x90}, "net ABEB90"},
                                           NetCase{"Empty", {}, "net ''"}),
                         CaseName());

// What a tally is fed: a command frame, a message's payload, or frames
// damaged.
struct Fed {
  qel::Bytes command;
  qel::Bytes payload;
  bool message = false;
  uint64_t damaged = 0;
};

template <typename Encode, typename... Args>
Fed frame(Encode encode, Args... args) {
  Fed fed;
  fed.command.resize(NORVAK_QEL_FRAME_SIZE);
  encode(fed.command.data(), args...);
  return fed;
}

// cmd 0x33 with byte 9 set and its sum kept right: it departs, whole.
Fed stray() {
  Fed fed = frame(norvak_qelCmd, static_cast<uint8_t>(0x33));
  fed.command[9] = 0x01;
  fed.command[15] = norvak_ADD8(fed.command.data(), 15);
  return fed;
}

Fed message(qel::Bytes payload) {
  Fed fed;
  fed.payload = std::move(payload);
  fed.message = true;
  return fed;
}

Fed damaged(uint64_t count) {
  Fed fed;
  fed.damaged = count;
  return fed;
}

struct TallyCase {
  const char *name;
  std::vector<Fed> fed;
  std::vector<std::string> lines;
  friend void PrintTo(const TallyCase &c, std::ostream *os) { *os << c.name; }
};

class Tally : public ::testing::TestWithParam<TallyCase> {};

TEST_P(Tally, CountsEachKindAndWordsTheLastFew) {
  qel::CommandTally tally;
  for (const Fed &fed : GetParam().fed) {
    if (fed.message) {
      tally.message(fed.payload.data(), fed.payload.size());
    } else if (!fed.command.empty()) {
      tally.command(fed.command.data());
    }
    tally.damaged(fed.damaged);
  }
  EXPECT_EQ(tally.lines(), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Tally,
    ::testing::Values(
        TallyCase{"NothingYet", {}, {"host commands: none; 0 departing; 0 damaged"}},
        TallyCase{"KeepsTheLastFiveOldestFirst",
                  {frame(norvak_qelZoomUp, static_cast<uint8_t>(5)), frame(norvak_qelZoomStop),
                   frame(norvak_qelTurn, static_cast<int16_t>(1), static_cast<int16_t>(2)),
                   frame(norvak_qelZoomStop),
                   frame(norvak_qelSetAngle, static_cast<int16_t>(100), static_cast<int16_t>(-200)),
                   frame(norvak_qelGyroDriftCtrl, static_cast<int16_t>(3)),
                   frame(norvak_qelSwitchVideo, 1, 0)},
                  {"host commands: gyro-drift 1, set-angle 1, switch-video 1, turn 1, zoom-stop 2, "
                   "zoom-up 1; 0 departing; 0 damaged",
                   "command: turn 1 2", "command: zoom-stop", "command: set-angle 100 -200",
                   "command: gyro-drift 3", "command: switch-video 1 0"}},
        TallyCase{"DeparturesMessagesAndDamage",
                  {stray(), damaged(2), message({0x01, 0x02}), damaged(1)},
                  {"host commands: cmd 1, net 1; 1 departing; 3 damaged",
                   "command: cmd 0x33 (byte 9 not zero)", "command: net 0102"}}),
    CaseName());

}  // namespace
