// SPDX-License-Identifier: MIT
// qel's number parser against a wider reckoning: any text and any range,
// under UBSan so that an overflow or a negated LLONG_MIN is a finding.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "cli/arguments.h"
#include "cli/errors.h"

namespace {

void require(bool holds) {
  if (!holds) {
    __builtin_trap();
  }
}

// The value of `text` in the parser's grammar, or false; digits beyond what
// 128 bits hold are reckoned as out of range.
bool reference(const std::string &text, __int128 &value) {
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
  if (at == text.size()) {
    return false;
  }
  __int128 magnitude = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    if (magnitude < (static_cast<__int128>(1) << 100)) {
      magnitude = magnitude * base + digit;
    }
  }
  value = negative ? -magnitude : magnitude;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  long long lowest = input.ConsumeIntegral<long long>();
  long long highest = input.ConsumeIntegral<long long>();
  if (lowest > highest) {
    std::swap(lowest, highest);
  }
  const std::string text = input.ConsumeRemainingBytesAsString();
  __int128 expected = 0;
  const bool wellFormed = reference(text, expected);
  try {
    const long long got = qel::parseNumber("N", text, {lowest, highest});
    require(wellFormed && got == expected && lowest <= got && got <= highest);
  } catch (const qel::UsageError &) {
    require(!wellFormed || expected < lowest || expected > highest);
  }
  return 0;
}
