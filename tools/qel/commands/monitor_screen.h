// SPDX-License-Identifier: MIT
// qel monitor's full-screen view, drawn with curses on the terminal of
// standard output; built where curses is (not on Windows).
#ifndef QEL_MONITOR_SCREEN_H
#define QEL_MONITOR_SCREEN_H

#include "monitor_stats.h"

namespace qel {

class MonitorScreen {
 public:
  MonitorScreen();   // takes the terminal over
  ~MonitorScreen();  // gives it back as it was
  MonitorScreen(const MonitorScreen &) = delete;
  MonitorScreen &operator=(const MonitorScreen &) = delete;

  // Reads the keys pressed; true once q was.
  bool quitPressed();
  void draw(const MonitorView &view);

 private:
  int row_ = 0;
  void line(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void frame(const KindView &kind);
  void counts(const MonitorView &view);
};

}  // namespace qel

#endif
