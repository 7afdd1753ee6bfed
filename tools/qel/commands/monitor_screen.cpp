// SPDX-License-Identifier: MIT
#include "monitor_screen.h"

#include <curses.h>
#include <stdarg.h>
#include <stdio.h>

#include <algorithm>

namespace qel {

MonitorScreen::MonitorScreen() {
  initscr();
  setUp();
}

MonitorScreen::MonitorScreen(FILE *out, FILE *in) {
  screen_ = newterm(nullptr, out, in);
  ok_ = screen_ != nullptr;
  if (ok_) {
    setUp();
  }
}

void MonitorScreen::setUp() {
  // cbreak, not raw: Ctrl-C stays a signal, which ends the monitor as it
  // ends every other command.
  cbreak();
  noecho();
  nodelay(stdscr, TRUE);
  keypad(stdscr, TRUE);
  curs_set(0);
}

MonitorScreen::~MonitorScreen() {
  if (ok_) {
    endwin();
  }
  if (screen_ != nullptr) {
    delscreen(screen_);
  }
}

bool MonitorScreen::quitPressed() {
  int key;
  while ((key = getch()) != ERR) {
    if (key == 'q' || key == 'Q') {
      return true;
    }
    // KEY_RESIZE: curses has taken the new size; the next draw fits it.
  }
  return false;
}

void MonitorScreen::line(const char *format, ...) {
  if (row_ >= LINES) {
    return;
  }
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  mvaddnstr(row_++, 0, text, COLS);
}

// The last frame of a kind in hex, as many bytes a row as the width takes,
// with the bytes that differ from the frame before it in reverse video.
void MonitorScreen::frame(const KindView &kind) {
  line("last %s frame%s", kind.name, kind.last.empty() ? ": none yet" : ":");
  const int perRow = std::max(1, (COLS - 2) / 3);
  for (size_t i = 0; i < kind.last.size(); ++i) {
    const int column = static_cast<int>(i % static_cast<size_t>(perRow));
    if (column == 0 && i > 0) {
      ++row_;
    }
    if (row_ >= LINES) {
      return;
    }
    const bool changed =
        kind.previous.size() != kind.last.size() || kind.previous[i] != kind.last[i];
    char hex[4];
    snprintf(hex, sizeof hex, "%02X", kind.last[i]);
    if (changed && !kind.previous.empty()) {
      attron(A_REVERSE);
    }
    mvaddstr(row_, 2 + 3 * column, hex);
    attroff(A_REVERSE);
  }
  if (!kind.last.empty()) {
    ++row_;
  }
}

void MonitorScreen::drawRows(const std::string &title, const std::vector<std::string> &rows) {
  erase();
  row_ = 0;
  attron(A_BOLD);
  line("%s", title.c_str());
  attroff(A_BOLD);
  ++row_;
  for (const std::string &row : rows) {
    line("%s", row.c_str());
  }
  refresh();
}

void MonitorScreen::draw(const MonitorView &view) {
  erase();
  row_ = 0;
  attron(A_BOLD);
  line("qel monitor  %s  %.1f s   (q quits)", view.source.c_str(), view.elapsed);
  attroff(A_BOLD);
  if (view.link) {
    counts(view);
  }
  const std::vector<std::string> statuses = statusLines(view);
  if (!statuses.empty()) {
    ++row_;
  }
  for (const std::string &said : statuses) {
    line("%s", said.c_str());
  }
  if (view.link) {
    for (const KindView &kind : view.kinds) {
      ++row_;
      frame(kind);
    }
  }
  refresh();
}

// The link's rates and counts, and whether it is lost or ended.
void MonitorScreen::counts(const MonitorView &view) {
  ++row_;
  line("%-8s %10s %10s %10s %12s", "kind", "rate Hz", "valid", "damaged", "since last");
  for (const KindView &kind : view.kinds) {
    char since[32] = "-";
    if (kind.sinceLast >= 0) {
      snprintf(since, sizeof since, "%.2f s", kind.sinceLast);
    }
    line("%-8s %10.1f %10llu %10llu %12s", kind.name, kind.hz, kind.valid, kind.damaged, since);
  }
  ++row_;
  line("long replies %llu   bytes outside frames %llu   bytes/s %.0f   bytes %llu",
       view.longReplies, view.unframed, view.bytesPerSecond, view.bytes);
  if (view.lost) {
    attron(A_BOLD | A_REVERSE);
    line(" LINK LOST: no valid frame for %.1f s ", view.quietFor);
    attroff(A_BOLD | A_REVERSE);
  } else {
    line("link ok");
  }
  if (!view.ended.empty()) {
    line("%s", view.ended.c_str());
  }
}

}  // namespace qel
