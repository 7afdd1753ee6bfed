// SPDX-License-Identifier: MIT
// Numbers on the command line. Apart from the other argument checks so that
// the fuzz target builds it alone.
#include <limits.h>

#include "arguments.h"
#include "errors.h"

namespace qel {

std::string rangeText(const Range &range) {
  return std::to_string(range.lowest) + ".." + std::to_string(range.highest);
}

long long parseNumber(const std::string &name, const std::string &text, const Range &range) {
  size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    at = 1;
  }
  unsigned base = 10;
  if (text.size() > at + 1 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
    base = 16;
    at += 2;
  }
  const std::string digits = text.substr(at);
  const char *accepted = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
  if (digits.empty() || digits.find_first_not_of(accepted) != std::string::npos) {
    throw UsageError{name + " '" + text + "' is not a number (accepted " + rangeText(range) + ")"};
  }
  // The magnitude is gathered unsigned and stops growing past the largest a
  // long long can take either way, LLONG_MIN's; the sign comes last, without
  // ever negating LLONG_MIN.
  const unsigned long long limit = static_cast<unsigned long long>(LLONG_MAX) + 1;
  unsigned long long magnitude = 0;
  bool tooLarge = false;
  for (char c : digits) {
    const unsigned digit =
        c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
    if (magnitude > (limit - digit) / base) {
      tooLarge = true;
      break;
    }
    magnitude = magnitude * base + digit;
  }
  tooLarge = tooLarge || (!negative && magnitude == limit);
  long long value = 0;
  if (!tooLarge) {
    value = !negative            ? static_cast<long long>(magnitude)
            : magnitude == limit ? LLONG_MIN
                                 : -static_cast<long long>(magnitude);
  }
  if (tooLarge || value < range.lowest || value > range.highest) {
    throw UsageError{name + " " + text + " is out of range " + rangeText(range)};
  }
  return value;
}

}  // namespace qel
