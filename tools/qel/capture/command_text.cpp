// SPDX-License-Identifier: MIT
#include "command_text.h"

#include <stdio.h>

namespace qel {
namespace {

// The parts of `text` between each `separator`: "a b" by ' ' is {"a", "b"}.
std::vector<std::string> split(const std::string &text, const std::string &separator) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, from)) {
    parts.push_back(text.substr(from, at - from));
    from = at + separator.size();
  }
  parts.push_back(text.substr(from));
  return parts;
}

}  // namespace

CommandText commandText(const uint8_t *frame) {
  CommandText text;
  text.valid = norvak_qelCommandDescribe(frame, &text.described) == 1;
  char line[NORVAK_QEL_COMMAND_TEXT_SIZE];
  const size_t length = norvak_qelCommandText(&text.described, line, sizeof line);
  // The library's line: the words, then " (departure)" for each; no word
  // holds a parenthesis.
  const std::string whole(line, length);
  const size_t words = whole.find(" (");
  std::vector<std::string> parts = split(whole.substr(0, words), " ");
  text.command = parts.front();
  text.args.assign(parts.begin() + 1, parts.end());
  if (words != std::string::npos) {
    text.faults = split(whole.substr(words + 2, whole.size() - words - 3), ") (");
  }
  return text;
}

std::string CommandText::words() const {
  std::string line = command;
  for (const std::string &arg : args) {
    line += " " + arg;
  }
  return line;
}

std::string CommandText::departures() const {
  std::string line;
  for (const std::string &fault : faults) {
    line += (line.empty() ? "(" : " (") + fault + ")";
  }
  return line;
}

std::string CommandText::line() const {
  const std::string after = departures();
  return after.empty() ? words() : words() + " " + after;
}

std::string netMessageWords(const uint8_t *payload, size_t length) {
  // An empty payload is an empty argument, which a shell takes as ''.
  std::string line = length == 0 ? "net ''" : "net ";
  for (size_t i = 0; i < length; ++i) {
    char pair[3];
    snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(payload[i]));
    line += pair;
  }
  return line;
}

}  // namespace qel
