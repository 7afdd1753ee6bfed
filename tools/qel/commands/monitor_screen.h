// SPDX-License-Identifier: MIT
// qel monitor's full-screen view, drawn with curses on the terminal of
// standard output, and qel router's on the terminal of standard error;
// built where curses is (not on Windows).
#ifndef QEL_MONITOR_SCREEN_H
#define QEL_MONITOR_SCREEN_H

#include <stdio.h>

#include <string>
#include <vector>

#include "monitor_stats.h"

struct screen;

namespace qel {

class MonitorScreen {
 public:
  MonitorScreen();  // takes the terminal over
  // Takes over the terminal that `out` writes to, as $TERM names it, keys
  // read from `in`; ok() is false when curses cannot drive it, and the
  // terminal is left as it was.
  MonitorScreen(FILE *out, FILE *in);
  ~MonitorScreen();  // gives it back as it was
  MonitorScreen(const MonitorScreen &) = delete;
  MonitorScreen &operator=(const MonitorScreen &) = delete;

  // Reads the keys pressed; true once q was.
  bool quitPressed();
  void draw(const MonitorView &view);
  // A bold title, a blank row, then `rows`, as many as the height takes.
  void drawRows(const std::string &title, const std::vector<std::string> &rows);
  bool ok() const { return ok_; }

 private:
  void setUp();
  int row_ = 0;
  bool ok_ = true;
  struct screen *screen_ = nullptr;
  void line(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void frame(const KindView &kind);
  void counts(const MonitorView &view);
};

}  // namespace qel

#endif
