// SPDX-License-Identifier: MIT
// The stand-in's JSON writer on any text and any members: every object it
// writes must parse as one JSON object, strictly as the grammar has it, with
// the members in the order added, and every string must read back as its
// text with each byte of an ill-formed UTF-8 sequence as U+FFFD, so that a
// host's test reading the events file never meets a line it cannot take.
#include <ctype.h>

#include <string>

#include "fuzz_support.h"
#include "unit/json.h"

namespace {

// The well-formed UTF-8 byte sequences, as the Unicode standard tabulates
// them: the lead byte's range gives the second byte's range, and later bytes
// are 80..BF.
size_t wellFormedAt(const std::string &text, size_t at) {
  static const struct {
    uint8_t leadLow, leadHigh, secondLow, secondHigh;
    size_t length;
  } kRows[] = {
      {0x00, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
      {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
      {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4}};
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  for (const auto &row : kRows) {
    if (byte(at) < row.leadLow || byte(at) > row.leadHigh) {
      continue;
    }
    if (at + row.length > text.size()) {
      return 0;
    }
    if (row.length > 1 && (byte(at + 1) < row.secondLow || byte(at + 1) > row.secondHigh)) {
      return 0;
    }
    for (size_t i = 2; i < row.length; ++i) {
      if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) {
        return 0;
      }
    }
    return row.length;
  }
  return 0;
}

// What a reader must get back from the string written for `text`.
std::string expectedText(const std::string &text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const size_t length = wellFormedAt(text, at);
    out += length == 0 ? std::string("\xEF\xBF\xBD") : text.substr(at, length);
    at += length == 0 ? 1 : length;
  }
  return out;
}

// A strict reader of the JSON the writer may produce.
class Reader {
 public:
  explicit Reader(const std::string &text) : text_(text) {}

  bool atEnd() const { return at_ == text_.size(); }

  std::string string() {
    expect('"');
    std::string out;
    while (true) {
      require(at_ < text_.size(), "a string is not closed");
      const auto c = static_cast<uint8_t>(text_[at_]);
      if (c == '"') {
        ++at_;
        return out;
      }
      require(c >= 0x20, "a control character is not escaped");
      if (c >= 0x80) {
        const size_t length = wellFormedAt(text_, at_);
        require(length > 0, "the text is not UTF-8");
        out += text_.substr(at_, length);
        at_ += length;
        continue;
      }
      ++at_;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      require(at_ < text_.size(), "an escape is cut short");
      const char e = text_[at_++];
      static const char kPlain[] = "\"\\/bfnrt";
      static const char kMeant[] = "\"\\/\b\f\n\r\t";
      const char *plain = e == '\0' ? nullptr : strchr(kPlain, e);
      if (plain != nullptr) {
        out += kMeant[plain - kPlain];
        continue;
      }
      require(e == 'u' && at_ + 4 <= text_.size(), "an escape is not JSON's");
      unsigned point = 0;
      for (int i = 0; i < 4; ++i) {
        const char h = text_[at_++];
        require(isxdigit(static_cast<unsigned char>(h)) != 0, "a \\u escape is not hex");
        point = point * 16 + static_cast<unsigned>(isdigit(static_cast<unsigned char>(h))
                                                       ? h - '0'
                                                       : (tolower(h) - 'a' + 10));
      }
      // The writer escapes only what has no printable form: one byte.
      require(point < 0x80, "an escape stands for more than one byte");
      out += static_cast<char>(point);
    }
  }

  void value() {
    require(at_ < text_.size(), "a value is missing");
    const char c = text_[at_];
    if (c == '"') {
      string();
    } else if (c == '{') {
      object(nullptr);
    } else if (c == '[') {
      ++at_;
      if (!take(']')) {
        do {
          value();
        } while (take(','));
        expect(']');
      }
    } else if (c == 't' || c == 'f' || c == 'n') {
      const std::string word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      require(text_.compare(at_, word.size(), word) == 0, "a word is not JSON's");
      at_ += word.size();
    } else {
      number();
    }
  }

  // Reads an object, listing its keys in `keys` when given.
  void object(std::vector<std::string> *keys) {
    expect('{');
    if (take('}')) {
      return;
    }
    do {
      const std::string key = string();
      if (keys != nullptr) {
        keys->push_back(key);
      }
      expect(':');
      value();
    } while (take(','));
    expect('}');
  }

 private:
  void number() {
    take('-');
    require(at_ < text_.size() && isdigit(static_cast<unsigned char>(text_[at_])) != 0,
            "a number has no digit");
    if (!take('0')) {
      digits();
    }
    if (take('.')) {
      require(at_ < text_.size() && isdigit(static_cast<unsigned char>(text_[at_])) != 0,
              "a fraction has no digit");
      digits();
    }
  }
  void digits() {
    while (at_ < text_.size() && isdigit(static_cast<unsigned char>(text_[at_])) != 0) {
      ++at_;
    }
  }
  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  void expect(char c) { require(take(c), "the JSON is not well formed"); }

  const std::string &text_;
  size_t at_ = 0;
};

void checkString(const std::string &text) {
  const std::string written = qel::jsonString(text);
  Reader reader(written);
  require(reader.string() == expectedText(text), "a string does not read back as its text");
  require(reader.atEnd(), "a string is followed by more");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  qel::JsonObject object;
  std::vector<std::string> keys;
  while (input.remaining_bytes() > 0) {
    // A key is a C string: it ends at its first NUL.
    const std::string key = input.ConsumeRandomLengthString(16).c_str();
    checkString(key);
    keys.push_back(expectedText(key));
    const char *k = key.c_str();
    switch (input.ConsumeIntegralInRange<int>(0, 6)) {
      case 0: {
        const std::string text = input.ConsumeRandomLengthString(64);
        checkString(text);
        object.add(k, text);
        break;
      }
      case 1:
        object.add(k, input.ConsumeIntegral<long long>());
        break;
      case 2:
        object.add(k, input.ConsumeIntegral<unsigned long long>());
        break;
      case 3:
        object.add(k, input.ConsumeBool());
        break;
      case 4: {
        // Any double, infinities and NaN among them.
        uint64_t bits = input.ConsumeIntegral<uint64_t>();
        double number;
        memcpy(&number, &bits, sizeof number);
        object.add(k, number, input.ConsumeIntegralInRange<int>(0, 9));
        break;
      }
      case 5: {
        std::vector<std::string> texts;
        for (int n = input.ConsumeIntegralInRange<int>(0, 4); n > 0; --n) {
          texts.push_back(input.ConsumeRandomLengthString(16));
        }
        object.add(k, texts);
        break;
      }
      default:
        object.addNull(k);
        break;
    }
  }
  qel::JsonObject outer;
  outer.add("inner", object);
  std::vector<std::string> read;
  const std::string text = object.text();
  Reader reader(text);
  reader.object(&read);
  require(reader.atEnd(), "an object is followed by more");
  require(read == keys, "the members are not those added, in order");
  const std::string nested = outer.text();
  Reader outerReader(nested);
  outerReader.object(nullptr);
  require(outerReader.atEnd(), "a nested object is followed by more");
  require(text.find('\n') == std::string::npos, "an event line holds a line break");
  return 0;
}
