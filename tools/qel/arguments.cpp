// SPDX-License-Identifier: MIT
#include "arguments.h"

#include <errno.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "errors.h"
#include "serial_port.h"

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
  int base = 10;
  if (text.size() > at + 1 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
    base = 16;
    at += 2;
  }
  const std::string digits = text.substr(at);
  const char *accepted = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
  if (digits.empty() || digits.find_first_not_of(accepted) != std::string::npos) {
    throw UsageError{name + " '" + text + "' is not a number (accepted " + rangeText(range) + ")"};
  }
  errno = 0;
  const unsigned long long magnitude = strtoull(digits.c_str(), nullptr, base);
  const bool tooLarge = errno == ERANGE || magnitude > (1ULL << 62);
  const long long value =
      negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  if (tooLarge || value < range.lowest || value > range.highest) {
    throw UsageError{name + " " + text + " is out of range " + rangeText(range)};
  }
  return value;
}

std::string baudRatesText() {
  std::string text;
  for (long rate : serialBaudRates()) {
    text += (text.empty() ? "" : ", ") + std::to_string(rate);
  }
  return text;
}

long parseBaud(const std::string &text) {
  const std::vector<long> &rates = serialBaudRates();
  const auto rate =
      std::find_if(rates.begin(), rates.end(), [&](long r) { return std::to_string(r) == text; });
  if (rate == rates.end()) {
    throw UsageError{"--baud '" + text + "' is not one of " + baudRatesText()};
  }
  return *rate;
}

double parseSeconds(const std::string &name, const std::string &text) {
  char *end = nullptr;
  errno = 0;
  const double seconds = strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno == ERANGE || !(seconds > 0) || seconds > 1e6) {
    throw UsageError{name + " '" + text + "' is not a number of seconds above 0"};
  }
  return seconds;
}

}  // namespace qel
