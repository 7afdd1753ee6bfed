// SPDX-License-Identifier: MIT
#include "udp_endpoint.h"

#include "cli/arguments.h"
#include "cli/errors.h"

namespace qel {

std::string Endpoint::name() const {
  const bool six = host.find(':') != std::string::npos;
  return "udp " + (six ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

Endpoint parseEndpoint(const std::string &option, const std::string &text) {
  const std::string form = " ([ADDRESS:]PORT: 5000, 127.0.0.1:5000, localhost:5000, [::1]:5000)";
  if (text.empty()) {
    throw UsageError{option +
                     " is empty: it needs a port, and an address before it unless "
                     "127.0.0.1" +
                     form};
  }
  Endpoint endpoint;
  std::string port = text;
  endpoint.host = "127.0.0.1";
  if (text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      throw UsageError{option + " '" + text + "': a bracketed address is followed by :PORT" + form};
    }
    endpoint.host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else if (text.find(':') != text.rfind(':')) {
    throw UsageError{option + " '" + text + "': an IPv6 address goes in brackets" + form};
  } else if (text.find(':') != std::string::npos) {
    endpoint.host = text.substr(0, text.find(':'));
    port = text.substr(text.find(':') + 1);
  }
  if (endpoint.host.empty()) {
    throw UsageError{option + " '" + text + "' has no address before the colon" + form};
  }
  if (port.empty()) {
    throw UsageError{option + " '" + text + "' has no port after the address" + form};
  }
  endpoint.port = static_cast<int>(parseNumber(option + " port", port, {1, 65535}));
  return endpoint;
}

}  // namespace qel
