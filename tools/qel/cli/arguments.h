// SPDX-License-Identifier: MIT
// The checks of argument texts that more than one subcommand takes: numbers
// in a range and durations. Each failure is a UsageError naming
// the argument, the text and what is accepted.
#ifndef QEL_ARGUMENTS_H
#define QEL_ARGUMENTS_H

#include <string>

namespace qel {

struct Range {
  long long lowest;
  long long highest;
};

// "LOWEST..HIGHEST", as the help and the errors show a range.
std::string rangeText(const Range &range);

// Reads a decimal or 0x-prefixed hexadecimal integer, optionally signed, and
// requires it within range.
long long parseNumber(const std::string &name, const std::string &text, const Range &range);

// A positive number of seconds, decimals allowed.
double parseSeconds(const std::string &name, const std::string &text);

}  // namespace qel

#endif
