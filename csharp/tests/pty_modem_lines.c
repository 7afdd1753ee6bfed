/* SPDX-License-Identifier: MIT */
/* Preloaded into mono by the serial test of the C# host example, and built
 * for nothing else. Mono's SerialPort sets DTR and RTS when it opens a port,
 * and a pseudo-terminal has no modem lines: the ioctl fails with ENOTTY and
 * Open() throws. Here those requests succeed on a pseudo-terminal, against one
 * word of emulated lines; every other request, and every other device, goes to
 * the real ioctl untouched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

static int lines = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;

/* Unix98 pseudo-terminal slaves have majors 136 to 143. */
static int is_pty(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
         major(st.st_rdev) <= 143;
}

static int modem_request(unsigned long request) {
  return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
}

int ioctl(int fd, unsigned long request, ...) {
  static int (*real)(int, unsigned long, ...);
  va_list args;
  va_start(args, request);
  void *arg = va_arg(args, void *);
  va_end(args);
  if (real == NULL) {
    *(void **)&real = dlsym(RTLD_NEXT, "ioctl");
  }
  const int result = real(fd, request, arg);
  if (result != -1 || errno != ENOTTY || !modem_request(request) || !is_pty(fd)) {
    return result;
  }
  int *bits = arg;
  if (request == TIOCMGET) {
    *bits = lines;
  } else if (request == TIOCMSET) {
    lines = *bits;
  } else if (request == TIOCMBIS) {
    lines |= *bits;
  } else {
    lines &= ~*bits;
  }
  return 0;
}
