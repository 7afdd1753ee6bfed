// SPDX-License-Identifier: MIT
#include "hex_input.h"

#include "cli/arguments.h"
#include "cli/errors.h"

namespace qel {
namespace {

// Turns hex text into bytes, either one argument of bare digits through parseHexPayload() or dump
// text through HexText. There decode() gathers characters into line_ up to each newline,
// decodeLine() works out the layout and appends the bytes, and finish() must follow the last piece
// to take a line without a newline. layout_ carries over, so earlier lines decide how later ones
// are read. Text that leaves the bytes or their order unknown is refused with its line and column.
const char *const kHexDigits = "0123456789abcdefABCDEF";
const char *const kOdHint = "run od -An -v -tx1, which prints one byte a token";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Newline is absent because decode() splits on it; '\r' is here so that CRLF line ends leave no
// token behind.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// A run of non-space characters and its column, counted from 1.
struct Token {
  size_t column;
  std::string text;
};

std::vector<Token> tokensOf(const std::string &line, size_t from, size_t to) {
  std::vector<Token> tokens;
  size_t at = from;
  while (at < to) {
    if (isSpace(line[at])) {
      ++at;
      continue;
    }
    const size_t begin = at;
    while (at < to && !isSpace(line[at])) {
      ++at;
    }
    // Columns count from the start of the line, not from `from`, so messages stay right when an
    // offset was skipped.
    tokens.push_back({begin + 1, line.substr(begin, at - begin)});
  }
  return tokens;
}

bool allHex(const std::string &text) {
  return !text.empty() && text.find_first_not_of(kHexDigits) == std::string::npos;
}

}  // namespace

Bytes parseHexPayload(const std::string &text) {
  const Range sizes{0, 255};
  // This check and the next leave only whole pairs of hex digits for std::stoul, which would
  // otherwise accept signs and spaces. Empty text passes them all and gives an empty payload.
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
    if (c != '\n') {
      // Lines may be split between calls: "01 0" and then "2" with its newline decode as 01 02.
      line_ += c;
      continue;
    }
    piece.error = decodeLine(piece.bytes);
    // The rest of the text is dropped, but the bytes decoded before the fault, those earlier on
    // the same line included, go back with the error.
    if (piece.error) {
      return piece;
    }
    line_.clear();
    ++lineNumber_;
  }
  return piece;
}

HexText::Piece HexText::finish() {
  Piece piece;
  piece.error = decodeLine(piece.bytes);
  line_.clear();
  return piece;
}

std::optional<std::string> HexText::decodeLine(Bytes &bytes) {
  const std::string &line = line_;
  size_t from = 0;
  size_t to = line.size();
  // xxd's offset ends its first word; a colon further on is text.
  const size_t colon = line.find(':');
  const size_t firstSpace = line.find_first_of(" \t");
  // Without a space firstSpace is npos, the largest value, so an offset with nothing after its
  // colon still passes.
  if (colon != std::string::npos && colon > 0 && colon < firstSpace) {
    // xxd: "OFFSET: GROUP GROUP ...  TEXT", the text after two spaces.
    if (!allHex(line.substr(0, colon)) ||
        (layout_ != Layout::kUnknown && layout_ != Layout::kXxd)) {
      return where(colon + 1) + "':' belongs only after the offset of an xxd line";
    }
    layout_ = Layout::kXxd;
    from = colon + 1;
    // The text column has to be cut off, since letters such as "be" in it would pass as data. The
    // search starts past the space that follows the colon.
    const size_t text = line.find("  ", from + 1);
    to = text == std::string::npos ? line.size() : text;
  }
  std::vector<Token> tokens = tokensOf(line, from, to);
  if (tokens.empty()) {
    return std::nullopt;
  }
  const Token &first = tokens.front();
  if (first.text == "*") {
    return where(first.column) +
           "'*' is od's mark for repeated lines it left out, so the bytes are unknown; run od "
           "-An -v -tx1 so that it writes every line";
  }
  if (layout_ != Layout::kXxd && allHex(first.text)) {
    // hexdump -C: an 8-digit offset, one-byte tokens, "|text|"; its last line
    // is the offset alone.
    if (first.text.size() == 8 && first.column == 1 &&
        (layout_ == Layout::kHexdump || (tokens.size() > 1 && tokens[1].text.size() == 2 &&
                                         line.find('|') != std::string::npos))) {
      layout_ = Layout::kHexdump;
      const size_t bar = line.find('|');
      // Splits again from behind the 8-digit offset. `first` refers into the old tokens and must
      // not be used after this.
      tokens = tokensOf(line, 8, bar == std::string::npos ? line.size() : bar);
    } else if (first.column == 1 &&
               (first.text.size() == 7 || (first.text.size() == 6 && tokens.size() > 1))) {
      // od's offset column: 7 octal digits, or 6 with -Ax.
      return where(1) + "'" + first.text + "' is od's offset column, not data; " + kOdHint +
             " without offsets";
    }
  }
  for (const Token &token : tokens) {
    const size_t bad = token.text.find_first_not_of(kHexDigits);
    if (bad != std::string::npos) {
      return where(token.column + bad) + "not hex text";
    }
    const size_t width = token.text.size();
    if (width % 2 != 0) {
      return where(token.column) + "odd number of hex digits in a byte";
    }
    if (width > 2 && layout_ != Layout::kXxd) {
      // A long run alone on a line from its first column is xxd -p's; wider
      // tokens among others, or indented as od indents them, are words.
      const bool plain = tokens.size() == 1 && token.column == 1 && layout_ != Layout::kTokens &&
                         layout_ != Layout::kHexdump;
      // After a line "01 02", for example, "0a0b" is refused, because the layout is already one of
      // single bytes.
      if (!plain) {
        return where(token.column) + "'" + token.text + "' is a word of " +
               std::to_string(width / 2) +
               " bytes, as od -tx2, -x and the like print them, least significant byte "
               "first, so the bytes' order is unknown; " +
               kOdHint;
      }
      layout_ = Layout::kPlain;
    } else if (layout_ == Layout::kUnknown) {
      layout_ = Layout::kTokens;
    }
    for (size_t i = 0; i < width; i += 2) {
      // The token was checked above, so hexDigit() cannot return -1 here. The first digit is the
      // high half: "4f" gives 4 * 16 + 15 = 79.
      bytes.push_back(
          static_cast<uint8_t>(hexDigit(token.text[i]) << 4 | hexDigit(token.text[i + 1])));
    }
  }
  return std::nullopt;
}

std::string HexText::where(size_t column) const {
  return name_ + ": line " + std::to_string(lineNumber_) + ", column " + std::to_string(column) +
         ": ";
}

}  // namespace qel
