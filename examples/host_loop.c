// SPDX-License-Identifier: MIT
/* A complete host loop over a real link: builds a set-angle and a zoom
 * command, sends them to the unit, then reads telemetry, feeds it to the
 * decoders and prints every frame that arrives. Last, on standard error, it
 * says how many frames of each kind came whole:
 *
 *   host_loop: 289 frames received: 273 state, 14 target, 2 reply
 *
 * (the decoders drop a damaged frame silently, so this host cannot count
 * those; a host on the stream library, as the Python, C# and Node examples
 * are, can).
 *
 *   host_loop [--frames N] [--idle SECONDS] --device DEV [--baud N]
 *   host_loop [--frames N] [--idle SECONDS] --udp [HOST:]PORT
 *
 * The options are the qel tool's where they mean the same; `host_loop
 * --help` describes each. DEV is a serial port, raw 8N1 (/dev/ttyUSB0 on
 * Linux, COM3 on Windows); over UDP telemetry comes back to the port the
 * commands left from, and an empty datagram is skipped.
 *
 * Exit status: 0 when done, 1 when the link failed or fewer than N frames
 * came, 2 for a bad command line.
 *
 * The program is the same on POSIX and on Windows except for the link layer
 * below: four functions that open the link, send, receive and close it. */
#if defined(_WIN32)
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
/* Keeps windows.h from bringing in Winsock 1, which would clash with 2. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#define _DEFAULT_SOURCE
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "norvak_qel_common.h"

/* A UDP datagram holds at most 65,507 bytes over IPv4 and 65,527 over IPv6:
 * a buffer of 64 KiB takes any of them whole, so none is cut short. */
#define LINK_BUFFER_SIZE 65536

enum LinkKind { LINK_SERIAL, LINK_UDP };

typedef struct Options {
  long wanted; /* frames to stop after; negative: until the link is idle */
  long idleMs;
  enum LinkKind kind;
  const char *device; /* serial */
  long baud;
  const char *host; /* udp */
  const char *port;
} Options;

/* The baud rates the example accepts, the qel tool's. */
static const long kRates[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
#define RATE_COUNT (sizeof kRates / sizeof kRates[0])

/* Where `baud` stands in kRates, or RATE_COUNT when it is not there. */
static size_t rateIndex(long baud) {
  size_t i = 0;
  while (i < RATE_COUNT && kRates[i] != baud) ++i;
  return i;
}

/* ---- Link layer: linkOpen, linkSend, linkReceive, linkClose ---- */

#if defined(_WIN32)

typedef struct Link {
  HANDLE port;
  SOCKET socket;
  int winsock; /* started, so to be cleaned up */
  long idleMs;
} Link;

static void printWindowsError(const char *what, DWORD code) {
  char text[256];
  if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code, 0,
                     text, sizeof text, NULL) == 0) {
    snprintf(text, sizeof text, "error %lu\n", (unsigned long)code);
  }
  fprintf(stderr, "host_loop: %s: %s", what, text);
}

static int openCom(Link *link, const Options *options) {
  char path[MAX_PATH];
  DCB dcb;
  COMMTIMEOUTS timeouts;
  /* The \\.\ form is the only one that names COM10 and above. */
  snprintf(path, sizeof path, "%s%s", strncmp(options->device, "\\\\", 2) == 0 ? "" : "\\\\.\\",
           options->device);
  link->port = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
  if (link->port == INVALID_HANDLE_VALUE) {
    printWindowsError(options->device, GetLastError());
    return -1;
  }
  memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(link->port, &dcb)) {
    printWindowsError(options->device, GetLastError());
    return -1;
  }
  /* Raw 8N1, as the unit speaks: binary, 8 data bits, no parity, 1 stop bit. */
  dcb.BaudRate = (DWORD)options->baud;
  dcb.fBinary = TRUE;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.fParity = FALSE;
  dcb.StopBits = ONESTOPBIT;
  /* And no flow control of either kind. */
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  if (!SetCommState(link->port, &dcb)) {
    printWindowsError(options->device, GetLastError());
    return -1;
  }
  /* A read returns at once with whatever has arrived, even nothing; the
   * wait for bytes is linkReceive's. (The variant that waits for the first
   * byte, a multiplier of MAXDWORD, is not honoured by wine, which then
   * waits out the whole constant.) */
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = 0;
  if (!SetCommTimeouts(link->port, &timeouts)) {
    printWindowsError(options->device, GetLastError());
    return -1;
  }
  return 0;
}

static int openWinsockUdp(Link *link, const Options *options) {
  WSADATA wsa;
  struct addrinfo hints;
  struct addrinfo *peer = NULL;
  int status = WSAStartup(MAKEWORD(2, 2), &wsa);
  if (status != 0) {
    printWindowsError("WSAStartup", (DWORD)status);
    return -1;
  }
  link->winsock = 1;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  status = getaddrinfo(options->host, options->port, &hints, &peer);
  if (status != 0) {
    printWindowsError(options->host, (DWORD)status);
    return -1;
  }
  link->socket = socket(peer->ai_family, peer->ai_socktype, peer->ai_protocol);
  /* Connected, so that send and recv talk to the unit alone. */
  if (link->socket == INVALID_SOCKET ||
      connect(link->socket, peer->ai_addr, (int)peer->ai_addrlen) != 0) {
    printWindowsError(options->host, (DWORD)WSAGetLastError());
    freeaddrinfo(peer);
    return -1;
  }
  freeaddrinfo(peer);
  return 0;
}

static int linkOpen(Link *link, const Options *options) {
  link->port = INVALID_HANDLE_VALUE;
  link->socket = INVALID_SOCKET;
  link->winsock = 0;
  link->idleMs = options->idleMs;
  return options->kind == LINK_SERIAL ? openCom(link, options) : openWinsockUdp(link, options);
}

static int linkSend(Link *link, const uint8_t *bytes, size_t len) {
  while (len > 0) {
    if (link->socket != INVALID_SOCKET) {
      const int sent = send(link->socket, (const char *)bytes, (int)len, 0);
      if (sent <= 0) {
        printWindowsError("send", (DWORD)WSAGetLastError());
        return -1;
      }
      bytes += sent;
      len -= (size_t)sent;
    } else {
      DWORD sent = 0;
      if (!WriteFile(link->port, bytes, (DWORD)len, &sent, NULL) || sent == 0) {
        printWindowsError("write", GetLastError());
        return -1;
      }
      bytes += sent;
      len -= sent;
    }
  }
  return 0;
}

/* Returns the bytes that arrived, 0 when none came within the idle time,
 * -1 when the link failed. */
static long linkReceive(Link *link, uint8_t *buffer, size_t size) {
  if (link->socket != INVALID_SOCKET) {
    fd_set readable;
    struct timeval wait;
    int got;
    for (;;) {
      FD_ZERO(&readable);
      FD_SET(link->socket, &readable);
      wait.tv_sec = link->idleMs / 1000;
      wait.tv_usec = (link->idleMs % 1000) * 1000;
      if (select(0, &readable, NULL, NULL, &wait) <= 0) return 0;
      got = recv(link->socket, (char *)buffer, (int)size, 0);
      /* An empty datagram carries nothing; the next one may. */
      if (got == 0) continue;
      if (got < 0) printWindowsError("recv", (DWORD)WSAGetLastError());
      return got;
    }
  } else {
    /* Polled every 5 ms: a COM port has no select, and a read waiting on
     * the port's own timeouts would need overlapped I/O to give up. */
    const ULONGLONG start = GetTickCount64();
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(link->port, buffer, (DWORD)size, &got, NULL)) {
        printWindowsError("read", GetLastError());
        return -1;
      }
      if (got > 0) return (long)got;
      if (GetTickCount64() - start >= (ULONGLONG)link->idleMs) return 0;
      Sleep(5);
    }
  }
}

static void linkClose(Link *link) {
  if (link->socket != INVALID_SOCKET) closesocket(link->socket);
  if (link->port != INVALID_HANDLE_VALUE) CloseHandle(link->port);
  if (link->winsock) WSACleanup();
}

#else

typedef struct Link {
  int fd;
  int datagrams; /* a UDP socket, where a read of 0 bytes is an empty datagram */
  long idleMs;
} Link;

/* The termios speed of each of kRates, in its order. */
static speed_t speedOf(long baud) {
  static const speed_t speeds[RATE_COUNT] = {B9600,   B19200,  B38400,  B57600,
                                             B115200, B230400, B460800, B921600};
  const size_t i = rateIndex(baud);
  return i < RATE_COUNT ? speeds[i] : B115200;
}

static int openSerial(Link *link, const Options *options) {
  struct termios tty;
  const speed_t speed = speedOf(options->baud);
  link->fd = open(options->device, O_RDWR | O_NOCTTY);
  if (link->fd < 0 || tcgetattr(link->fd, &tty) != 0) {
    fprintf(stderr, "host_loop: %s: %s\n", options->device, strerror(errno));
    return -1;
  }
  cfmakeraw(&tty);
  tty.c_cflag |= CLOCAL | CREAD;
  cfsetispeed(&tty, speed);
  cfsetospeed(&tty, speed);
  if (tcsetattr(link->fd, TCSANOW, &tty) != 0) {
    fprintf(stderr, "host_loop: %s: %s\n", options->device, strerror(errno));
    return -1;
  }
  return 0;
}

static int openUdp(Link *link, const Options *options) {
  struct addrinfo hints;
  struct addrinfo *peer = NULL;
  int status;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  status = getaddrinfo(options->host, options->port, &hints, &peer);
  if (status != 0) {
    fprintf(stderr, "host_loop: %s:%s: %s\n", options->host, options->port, gai_strerror(status));
    return -1;
  }
  link->fd = socket(peer->ai_family, peer->ai_socktype, peer->ai_protocol);
  /* Connected, so that send and recv talk to the unit alone. */
  if (link->fd < 0 || connect(link->fd, peer->ai_addr, peer->ai_addrlen) != 0) {
    fprintf(stderr, "host_loop: %s:%s: %s\n", options->host, options->port, strerror(errno));
    freeaddrinfo(peer);
    return -1;
  }
  freeaddrinfo(peer);
  return 0;
}

static int linkOpen(Link *link, const Options *options) {
  link->fd = -1;
  link->datagrams = options->kind == LINK_UDP;
  link->idleMs = options->idleMs;
  return options->kind == LINK_SERIAL ? openSerial(link, options) : openUdp(link, options);
}

static int linkSend(Link *link, const uint8_t *bytes, size_t len) {
  while (len > 0) {
    const ssize_t sent = write(link->fd, bytes, len);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      fprintf(stderr, "host_loop: write: %s\n", strerror(errno));
      return -1;
    }
    bytes += sent;
    len -= (size_t)sent;
  }
  return 0;
}

/* Returns the bytes that arrived, 0 when none came within the idle time
 * (or the line hung up), -1 when the link failed. On a datagram socket one
 * read takes one whole datagram. */
static long linkReceive(Link *link, uint8_t *buffer, size_t size) {
  for (;;) {
    struct pollfd p;
    ssize_t got;
    p.fd = link->fd;
    p.events = POLLIN;
    p.revents = 0;
    if (poll(&p, 1, (int)link->idleMs) <= 0) return 0;
    got = read(link->fd, buffer, size);
    if (got < 0 && errno == EINTR) continue;
    /* An empty datagram carries nothing; the next one may. On a serial
     * line 0 bytes is a hang-up, the end of the link. */
    if (got == 0 && link->datagrams) continue;
    if (got < 0) fprintf(stderr, "host_loop: read: %s\n", strerror(errno));
    return (long)got;
  }
}

static void linkClose(Link *link) {
  if (link->fd >= 0) close(link->fd);
}

#endif

/* ---- The host loop, the same everywhere ---- */

static void printFrame(const char *kind, const uint8_t *frame, size_t len) {
  size_t i;
  printf("%s", kind);
  for (i = 0; i < len; ++i) printf(" %02X", frame[i]);
  printf("\n");
  fflush(stdout);
}

/* Frames printed, per kind. */
typedef struct Received {
  long state;
  long target;
  long reply;
} Received;

static long totalOf(const Received *received) {
  return received->state + received->target + received->reply;
}

/* The decoders take at most 255 bytes a call (their length is a uint8_t),
 * and a call that completes two frames of a kind keeps only the last. So
 * the bytes go in pieces no longer than the shortest frame, a 5-byte reply:
 * no call completes two frames of a kind and every frame is printed.
 * Printing stops once `received` holds `limit` frames when limit is not
 * negative. */
static void decode(const uint8_t *bytes, size_t len, long limit, Received *received) {
  static uint8_t state[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_STATE};
  static uint8_t target[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_TARGET};
  static uint8_t reply[NORVAK_QEL_REPLY_BUFFER_SIZE];
  size_t at;
  for (at = 0; at < len && totalOf(received) != limit; at += NORVAK_QEL_REPLY_MIN_SIZE) {
    const uint8_t piece =
        (uint8_t)(len - at < NORVAK_QEL_REPLY_MIN_SIZE ? len - at : NORVAK_QEL_REPLY_MIN_SIZE);
    const int kinds = norvak_qelMsgDecodeStateAndTarget(state, target, bytes + at, piece);
    const int replies = norvak_qelMsgDecodeCmdReply(reply, bytes + at, piece);
    if ((kinds & NORVAK_QEL_GOT_STATE) && totalOf(received) != limit) {
      printFrame("state", state, sizeof state);
      ++received->state;
    }
    if ((kinds & NORVAK_QEL_GOT_TARGET) && totalOf(received) != limit) {
      printFrame("target", target, sizeof target);
      ++received->target;
    }
    if (replies > 0 && totalOf(received) != limit) {
      printFrame("reply", reply, (size_t)NORVAK_QEL_REPLY_SIZE(reply[3]));
      ++received->reply;
    }
  }
}

/* The whole help, which --help prints. The same command line as the qel
 * tool's where they mean the same: --device, --baud, --udp. */
static const char kUsage[] =
    "usage: host_loop [--frames N] [--idle SECONDS] --device DEV [--baud N]\n"
    "       host_loop [--frames N] [--idle SECONDS] --udp [HOST:]PORT\n";
static const char kHelp[] =
    "Sends a set-angle and a zoom command to the unit, then prints every frame of\n"
    "its telemetry, one line each; last, on standard error, how many frames of\n"
    "each kind came.\n"
    "  --device DEV      a serial port, raw 8N1: /dev/ttyUSB0 on Linux, COM3 on Windows\n"
    "  --baud N          its speed: 9600, 19200, 38400, 57600, 115200 (default),\n"
    "                    230400, 460800, 921600\n"
    "  --udp [HOST:]PORT a UDP peer (HOST 127.0.0.1 unless given, [::1] for IPv6);\n"
    "                    telemetry comes back to the port the commands left from\n"
    "  --frames N        stop after exactly N frames, 1 to 1000000000 (default: run\n"
    "                    until the link is idle)\n"
    "  --idle SECONDS    stop after that long without bytes, above 0 and up to 86400\n"
    "                    (default 2)\n"
    "  -h, --help        print this help\n"
    "Options take their value as --name VALUE or --name=VALUE; -- ends them. The\n"
    "older forms `serial DEV [BAUD]` and `udp HOST PORT` are still taken.\n"
    "Exit status: 0 done, 1 the link failed or fewer than N frames came, 2 a bad\n"
    "command line.\n";

static const char kRateText[] = "9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600";

/* Says what is wrong, as printf would, and how the command line goes;
 * returns the usage status. */
#if defined(__GNUC__)
static int usage(const char *format, ...) __attribute__((format(printf, 1, 2)));
#endif
static int usage(const char *format, ...) {
  va_list args;
  va_start(args, format);
  fprintf(stderr, "host_loop: ");
  vfprintf(stderr, format, args);
  va_end(args);
  fprintf(stderr, "\n%shost_loop --help tells more.\n", kUsage);
  return 2;
}

/* A whole decimal number from min to max, nothing before or after it. */
static int parseNumber(const char *text, long min, long max, long *value) {
  char *end = NULL;
  long parsed;
  if (text[0] < '0' || text[0] > '9') return 0;
  errno = 0;
  parsed = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed < min || parsed > max) return 0;
  *value = parsed;
  return 1;
}

/* Seconds above 0 up to a day, in digits and a decimal point only, as
 * milliseconds (at least 1). */
static int parseSeconds(const char *text, long *ms) {
  char *end = NULL;
  double seconds;
  if (text[0] == '\0' || text[strspn(text, "0123456789.")] != '\0') return 0;
  errno = 0;
  seconds = strtod(text, &end);
  if (errno != 0 || *end != '\0' || !(seconds > 0) || seconds > 86400) return 0;
  *ms = (long)(seconds * 1000 + 0.999);
  return 1;
}

static int parseBaud(const char *text, long *baud) {
  return parseNumber(text, 1, 921600, baud) && rateIndex(*baud) < RATE_COUNT;
}

/* A port number as text, checked here: getaddrinfo would take 99999 modulo
 * 65536 and name services for words. */
static int checkPort(const char *port) {
  long number;
  if (port[0] == '\0') return usage("the UDP port is missing: --udp [HOST:]PORT");
  if (!parseNumber(port, 1, 65535, &number)) {
    return usage("port %s is out of range 1..65535", port);
  }
  return 0;
}

/* "5000", "192.0.2.10:5000", "[::1]:5000" into host and port, in place. */
static int splitUdp(char *text, Options *options) {
  char *colon = strrchr(text, ':');
  if (text[0] == '\0') return usage("--udp needs [HOST:]PORT, not an empty string");
  options->host = "127.0.0.1";
  options->port = text;
  if (colon != NULL) {
    *colon = '\0';
    options->port = colon + 1;
    options->host = text;
    if (text[0] == '[' && colon > text + 1 && colon[-1] == ']') {
      colon[-1] = '\0';
      options->host = text + 1;
    }
    if (options->host[0] == '\0') return usage("--udp HOST:PORT has no HOST before the colon");
  }
  return checkPort(options->port);
}

/* The value of an option spelled --name VALUE or --name=VALUE, or NULL when
 * argv[*argi] is not that option. */
static char *optionValue(int argc, char **argv, int *argi, const char *name, int *missing) {
  const size_t len = strlen(name);
  char *arg = argv[*argi];
  if (strncmp(arg, name, len) != 0) return NULL;
  if (arg[len] == '=') return arg + len + 1;
  if (arg[len] != '\0') return NULL;
  if (*argi + 1 >= argc) {
    *missing = 1;
    return NULL;
  }
  ++*argi;
  return argv[*argi];
}

/* Fills options from the command line; returns 0, -1 when the help was
 * printed, or the usage status. */
static int parseOptions(int argc, char **argv, Options *options) {
  char *positional[4];
  int positionals = 0;
  int argi;
  int optionsEnded = 0;
  int gaveBaud = 0;
  int gaveDevice = 0;
  char *udp = NULL;
  memset(options, 0, sizeof *options);
  options->wanted = -1;
  options->baud = 115200;
  options->idleMs = 2000;
  for (argi = 1; argi < argc; ++argi) {
    char *arg = argv[argi];
    char *value;
    int missing = 0;
    if (optionsEnded || arg[0] != '-' || arg[1] == '\0') {
      if (positionals == 4) return usage("too many arguments, from %s", arg);
      positional[positionals++] = arg;
    } else if (strcmp(arg, "--") == 0) {
      optionsEnded = 1;
    } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
      fputs(kUsage, stdout);
      fputs(kHelp, stdout);
      return -1;
    } else if ((value = optionValue(argc, argv, &argi, "--frames", &missing)) != NULL) {
      if (!parseNumber(value, 1, 1000000000L, &options->wanted)) {
        return usage("--frames takes a whole number from 1 to 1000000000, not %s", value);
      }
    } else if ((value = optionValue(argc, argv, &argi, "--idle", &missing)) != NULL) {
      if (!parseSeconds(value, &options->idleMs)) {
        return usage("--idle takes a number of seconds above 0 and up to 86400, not %s", value);
      }
    } else if ((value = optionValue(argc, argv, &argi, "--baud", &missing)) != NULL) {
      if (!parseBaud(value, &options->baud))
        return usage("--baud '%s' is not one of %s", value, kRateText);
      gaveBaud = 1;
    } else if ((value = optionValue(argc, argv, &argi, "--device", &missing)) != NULL) {
      if (value[0] == '\0') {
        return usage("--device needs the path of a serial device, not an empty string");
      }
      options->device = value;
      gaveDevice = 1;
    } else if ((value = optionValue(argc, argv, &argi, "--udp", &missing)) != NULL) {
      udp = value;
    } else if (missing) {
      return usage("%s needs a value", arg);
    } else {
      return usage("unknown option %s", arg);
    }
  }
  if (gaveBaud && !gaveDevice) {
    return usage("--baud sets the speed of a serial device; give --device too");
  }
  if (gaveDevice + (udp != NULL) + (positionals > 0) != 1) {
    return usage("give one link: --device DEV or --udp [HOST:]PORT");
  }
  if (gaveDevice) {
    options->kind = LINK_SERIAL;
    return 0;
  }
  if (udp != NULL) {
    options->kind = LINK_UDP;
    return splitUdp(udp, options);
  }
  if (strcmp(positional[0], "serial") == 0 && positionals >= 2 && positionals <= 3) {
    options->kind = LINK_SERIAL;
    options->device = positional[1];
    if (positionals == 3 && !parseBaud(positional[2], &options->baud)) {
      return usage("BAUD '%s' is not one of %s", positional[2], kRateText);
    }
    return 0;
  }
  if (strcmp(positional[0], "udp") == 0 && positionals == 3) {
    options->kind = LINK_UDP;
    options->host = positional[1];
    options->port = positional[2];
    return checkPort(options->port);
  }
  return usage("a link is --device DEV or --udp [HOST:]PORT, not %s", positional[0]);
}

int main(int argc, char **argv) {
  static uint8_t buffer[LINK_BUFFER_SIZE];
  Options options;
  Link link;
  Received received = {0, 0, 0};
  long total;
  uint8_t frame[NORVAK_QEL_FRAME_SIZE];
  int status = parseOptions(argc, argv, &options);
  if (status != 0) return status < 0 ? 0 : status;
  if (linkOpen(&link, &options) != 0) {
    linkClose(&link);
    return 1;
  }

  /* Point the turret at 45.00 degrees of pitch and -90.00 of yaw, then zoom
   * in at half speed. A refused command must never be sent. */
  if (!norvak_qelSetAngle(frame, 4500, -9000) || linkSend(&link, frame, sizeof frame) != 0) {
    fprintf(stderr, "host_loop: cannot send the set-angle command\n");
    linkClose(&link);
    return 1;
  }
  norvak_qelZoomUp(frame, 50);
  if (linkSend(&link, frame, sizeof frame) != 0) {
    fprintf(stderr, "host_loop: cannot send the zoom command\n");
    linkClose(&link);
    return 1;
  }

  while (options.wanted < 0 || totalOf(&received) < options.wanted) {
    const long got = linkReceive(&link, buffer, sizeof buffer);
    if (got <= 0) break;
    decode(buffer, (size_t)got, options.wanted, &received);
  }
  linkClose(&link);
  /* The decoders drop a damaged frame without a word, so what this host
   * can say is how many frames of each kind came whole. */
  total = totalOf(&received);
  fprintf(stderr, "host_loop: %ld %s received: %ld state, %ld target, %ld reply\n", total,
          total == 1 ? "frame" : "frames", received.state, received.target, received.reply);
  return options.wanted < 0 || total >= options.wanted ? 0 : 1;
}
