// SPDX-License-Identifier: MIT
#include "command_tally.h"

#include <utility>

#include "command_text.h"

namespace qel {

// Keeps a running picture of the host's commands: command() and message() each count one by kind
// and pass its words to keep(), which drops the oldest beyond kLast, and lines() renders the
// counts and those words as text.
void CommandTally::command(const uint8_t *frame) {
  const CommandText text = commandText(frame);
  ++kinds_[text.command];
  departing_ += text.valid ? 0 : 1;
  keep(text.line());
}

void CommandTally::message(const uint8_t *payload, size_t length) {
  ++kinds_["net"];
  keep(netMessageWords(payload, length));
}

void CommandTally::keep(std::string line) {
  last_.push_back(std::move(line));
  if (last_.size() > kLast) {
    last_.pop_front();
  }
}

std::vector<std::string> CommandTally::lines() const {
  std::string counts;
  // The map is sorted by name, so the kinds are listed alphabetically, not by arrival.
  for (const auto &kind : kinds_) {
    counts += (counts.empty() ? "" : ", ") + kind.first + " " + std::to_string(kind.second);
  }
  std::vector<std::string> lines = {"host commands: " + (counts.empty() ? "none" : counts) + "; " +
                                    std::to_string(departing_) + " departing; " +
                                    std::to_string(damaged_) + " damaged"};
  for (const std::string &line : last_) {
    lines.push_back("command: " + line);
  }
  return lines;
}

}  // namespace qel
