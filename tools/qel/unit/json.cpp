// SPDX-License-Identifier: MIT
#include "json.h"

#include <stdio.h>

#include <cmath>

namespace qel {
namespace {

// The length of the valid UTF-8 sequence at text[at], or 0 when none begins
// there: overlong forms, surrogates and code points above U+10FFFF are not
// valid.
size_t sequenceAt(const std::string &text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  size_t length = 0;
  uint32_t lowest = 0;
  uint32_t point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    lowest = 0x80;
    point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    lowest = 0x800;
    point = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    lowest = 0x10000;
    point = lead & 0x07u;
  } else {
    return 0;
  }
  if (at + length > text.size()) {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0u) != 0x80u) {
      return 0;
    }
    point = (point << 6) | (byte(at + i) & 0x3Fu);
  }
  if (point < lowest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
    return 0;
  }
  return length;
}

}  // namespace

std::string jsonString(const std::string &text) {
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    const auto c = static_cast<uint8_t>(text[at]);
    if (c >= 0x80) {
      const size_t length = sequenceAt(text, at);
      out += length == 0 ? std::string("\xEF\xBF\xBD") : text.substr(at, length);
      at += length == 0 ? 1 : length;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
    ++at;
  }
  return out + "\"";
}

JsonObject &JsonObject::member(const char *key, const std::string &value) {
  if (!members_.empty()) {
    members_ += ",";
  }
  members_ += jsonString(key) + ":" + value;
  return *this;
}

JsonObject &JsonObject::add(const char *key, const std::string &text) {
  return member(key, jsonString(text));
}

JsonObject &JsonObject::add(const char *key, long long number) {
  return member(key, std::to_string(number));
}

JsonObject &JsonObject::add(const char *key, unsigned long long number) {
  return member(key, std::to_string(number));
}

JsonObject &JsonObject::add(const char *key, bool value) {
  return member(key, value ? "true" : "false");
}

JsonObject &JsonObject::add(const char *key, double number, int decimals) {
  // JSON has no infinity nor NaN.
  if (!std::isfinite(number)) {
    return addNull(key);
  }
  // A finite double has up to 309 digits before the point: sized to fit,
  // never cut short into text that is no number.
  const int length = snprintf(nullptr, 0, "%.*f", decimals, number);
  std::string value(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
  snprintf(&value[0], value.size(), "%.*f", decimals, number);
  value.pop_back();
  // "-0.00" reads as 0 everywhere, but a test comparing text would trip.
  if (value.find_first_not_of("-0.") == std::string::npos && value[0] == '-') {
    value.erase(0, 1);
  }
  return member(key, value);
}

JsonObject &JsonObject::add(const char *key, const std::vector<std::string> &texts) {
  std::string array = "[";
  for (const std::string &text : texts) {
    array += (array.size() > 1 ? "," : "") + jsonString(text);
  }
  return member(key, array + "]");
}

JsonObject &JsonObject::add(const char *key, const JsonObject &object) {
  return member(key, object.text());
}

JsonObject &JsonObject::addNull(const char *key) { return member(key, "null"); }

}  // namespace qel
