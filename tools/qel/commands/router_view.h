// SPDX-License-Identifier: MIT
// What qel router's full-screen view shows, apart from the terminal so that
// its rows can be checked in-process: the line a second, a row a client and
// the latest lines of the log.
#ifndef QEL_COMMANDS_ROUTER_VIEW_H
#define QEL_COMMANDS_ROUTER_VIEW_H

#include <stddef.h>

#include <deque>
#include <string>
#include <vector>

#include "router/router.h"

namespace qel {

// The latest lines of the log that the view keeps.
constexpr size_t kRouterViewLogLines = 8;

// The rows under the view's title: `status`, the line a second; each client
// with the counts it leaves with, the owner of motion marked; then `log`,
// oldest first.
std::vector<std::string> routerViewRows(const Router &router, Micros now, const std::string &status,
                                        const std::deque<std::string> &log);

}  // namespace qel

#endif
