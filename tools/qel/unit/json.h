// SPDX-License-Identifier: MIT
// JSON text for the stand-in's event lines: objects built key by key, and
// any text made into a valid JSON string.
#ifndef QEL_UNIT_JSON_H
#define QEL_UNIT_JSON_H

#include <stdint.h>

#include <string>
#include <vector>

namespace qel {

// `text` as a quoted JSON string. Valid UTF-8 is kept as it is; each byte of
// an invalid sequence becomes U+FFFD, so that whatever the text holds, the
// line stays valid JSON and every reader takes it.
std::string jsonString(const std::string &text);

// One JSON object, its members in the order they are added.
class JsonObject {
 public:
  JsonObject &add(const char *key, const std::string &text);
  JsonObject &add(const char *key, const char *text) { return add(key, std::string(text)); }
  JsonObject &add(const char *key, long long number);
  JsonObject &add(const char *key, unsigned long long number);
  JsonObject &add(const char *key, int number) { return add(key, static_cast<long long>(number)); }
  JsonObject &add(const char *key, bool value);
  // A number with `decimals` digits after the point.
  JsonObject &add(const char *key, double number, int decimals);
  JsonObject &add(const char *key, const std::vector<std::string> &texts);
  JsonObject &add(const char *key, const JsonObject &object);
  JsonObject &addNull(const char *key);
  // `{...}`, with no line break.
  std::string text() const { return "{" + members_ + "}"; }

 private:
  JsonObject &member(const char *key, const std::string &value);
  std::string members_;
};

}  // namespace qel

#endif
