// SPDX-License-Identifier: MIT
#include "hex_input.h"

#include "arguments.h"
#include "errors.h"

namespace qel {
namespace {

// Turns hex digits into bytes in two ways. A command-line payload is checked as a whole and
// refused by throwing, while capture text arrives in pieces and its errors come back as values
// beside the bytes already decoded. The piecewise decoder carries its line, column and
// half-finished byte from one call to the next, so each text needs its own object, its pieces in
// order, and a last call to finish().
const char *const kHexDigits = "0123456789abcdefABCDEF";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Bytes parseHexPayload(const std::string &text) {
  const Range sizes{0, 255};
  // This check must come before stoul below, which would accept a sign, leading white space or
  // "0x" within a pair.
  const size_t bad = text.find_first_not_of(kHexDigits);
  if (bad != std::string::npos) {
    throw UsageError{"HEX '" + text + "': '" + text[bad] + "' at position " +
                     std::to_string(bad + 1) + " is not a hex digit (0-9, a-f, A-F)"};
  }
  if (text.size() % 2 != 0) {
    throw UsageError{"HEX '" + text + "' has an odd number of hex digits (" +
                     std::to_string(text.size()) + "); each byte takes two"};
  }
  if (text.size() / 2 > static_cast<size_t>(sizes.highest)) {
    throw UsageError{"HEX payload of " + std::to_string(text.size() / 2) +
                     " bytes is out of range " + rangeText(sizes) + " bytes"};
  }
  Bytes payload;
  for (size_t i = 0; i < text.size(); i += 2) {
    payload.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return payload;
}

HexText::Piece HexText::decode(const uint8_t *text, size_t len) {
  Piece piece;
  for (size_t i = 0; i < len; ++i) {
    const char c = static_cast<char>(text[i]);
    ++column_;
    if (c == '\n') {
      ++line_;
      column_ = 0;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      // White space may only stand between whole bytes: "41 42" gives two bytes, "4 1" fails at
      // the space.
      if (pending_ >= 0) {
        piece.error = where() + "odd number of hex digits in a byte";
        return piece;
      }
      continue;
    }
    if (c == '*') {
      piece.error = where() +
                    "'*' is od's mark for repeated lines it left out, so the bytes are "
                    "unknown; run od -An -v -tx1 so that it writes every line";
      return piece;
    }
    const int digit = hexDigit(c);
    if (digit < 0) {
      piece.error = where() + "not hex text";
      return piece;
    }
    if (pending_ < 0) {
      pending_ = digit;
    } else {
      // The first digit is the high half: '4' then '1' gives 4 << 4 | 1 = 0x41.
      piece.bytes.push_back(static_cast<uint8_t>(pending_ << 4 | digit));
      pending_ = -1;
    }
  }
  return piece;
}

std::optional<std::string> HexText::finish() const {
  if (pending_ >= 0) {
    return name_ + ": odd number of hex digits at the end";
  }
  return std::nullopt;
}

std::string HexText::where() const {
  return name_ + ": line " + std::to_string(line_) + ", column " + std::to_string(column_) + ": ";
}

}  // namespace qel
