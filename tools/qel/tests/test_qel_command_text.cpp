// SPDX-License-Identifier: MIT
// How every qel subcommand prints a frame of the host's direction: each
// frame of the shared table of command descriptions reads as the table's
// words and departures, and the words of each valid frame, given to qel
// encode, rebuild exactly its bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
