// SPDX-License-Identifier: MIT
// The [ADDRESS:]PORT of every --udp option, with host names and bracketed
// IPv6 literals ([::1]:5000).
#ifndef QEL_UDP_ENDPOINT_H
#define QEL_UDP_ENDPOINT_H

#include <string>

namespace qel {

struct Endpoint {
  std::string host;  // a name, an IPv4 or an IPv6 address, without brackets
  int port = 0;
  // "udp HOST:PORT", as messages name it ("[::1]:5000" for IPv6).
  std::string name() const;
};

// "5000", "127.0.0.1:5000", "localhost:5000", "[::1]:5000"; the address is
// 127.0.0.1 unless given. `option` names the option in the UsageError for a
// text that is empty, lacks a port or has one outside 1..65535.
Endpoint parseEndpoint(const std::string &option, const std::string &text);

}  // namespace qel

#endif
