// SPDX-License-Identifier: MIT
#include "arguments.h"

#include <errno.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "errors.h"
#include "serial_port.h"

namespace qel {

// Turns argument texts into checked values, or throws a UsageError that quotes the rejected text.
// The same list of rates serves the check, its error and the help of --baud.
std::string baudRatesText() {
  std::string text;
  for (long rate : serialBaudRates()) {
    text += (text.empty() ? "" : ", ") + std::to_string(rate);
  }
  return text;
}

long parseBaud(const std::string &text) {
  const std::vector<long> &rates = serialBaudRates();
  // Compares texts, not numbers, so "09600" or "+9600" is refused even where 9600 is a listed
  // rate.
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
  // strtod also takes "nan" and "inf": the negated comparison stops the first, as NaN > 0 is
  // false, and the cap of 1e6 the second.
  if (text.empty() || *end != '\0' || errno == ERANGE || !(seconds > 0) || seconds > 1e6) {
    throw UsageError{name + " '" + text + "' is not a number of seconds above 0"};
  }
  return seconds;
}

}  // namespace qel
