/* A complete host loop over a real link: builds a set-angle and a zoom
 * command, sends them to the unit, then reads telemetry, feeds it to the
 * decoders and prints every frame that arrives.
 *
 *   host_loop serial DEVICE [BAUD]      a POSIX serial port, raw 8N1
 *   host_loop udp HOST PORT             a UDP peer; telemetry comes back
 *                                       to the port the commands left from
 *
 * Options, before the link: --frames N stops after N frames (default: run
 * until the link is idle), --idle SECONDS stops after that long without
 * bytes (default 2). */
#define _DEFAULT_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "norvak_qel_common.h"

static int openSerial(const char *path, const char *baudText) {
  struct termios tty;
  speed_t speed = B115200;
  const long baud = baudText != NULL ? strtol(baudText, NULL, 10) : 115200;
  const int fd = open(path, O_RDWR | O_NOCTTY);
  if (baud == 9600)
    speed = B9600;
  else if (baud == 19200)
    speed = B19200;
  else if (baud == 38400)
    speed = B38400;
  else if (baud == 57600)
    speed = B57600;
  else if (baud == 115200)
    speed = B115200;
  else if (baud == 230400)
    speed = B230400;
  else {
    fprintf(stderr, "host_loop: unsupported baud rate %s\n", baudText);
    return -1;
  }
  if (fd < 0 || tcgetattr(fd, &tty) != 0) {
    fprintf(stderr, "host_loop: %s: %s\n", path, strerror(errno));
    if (fd >= 0) close(fd);
    return -1;
  }
  cfmakeraw(&tty);
  tty.c_cflag |= CLOCAL | CREAD;
  cfsetispeed(&tty, speed);
  cfsetospeed(&tty, speed);
  if (tcsetattr(fd, TCSANOW, &tty) != 0) {
    fprintf(stderr, "host_loop: %s: %s\n", path, strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

static int openUdp(const char *host, const char *port) {
  struct addrinfo hints;
  struct addrinfo *peer = NULL;
  int fd = -1;
  int status;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  status = getaddrinfo(host, port, &hints, &peer);
  if (status != 0) {
    fprintf(stderr, "host_loop: %s:%s: %s\n", host, port, gai_strerror(status));
    return -1;
  }
  fd = socket(peer->ai_family, peer->ai_socktype, peer->ai_protocol);
  /* Connected, so that send and recv talk to the unit alone. */
  if (fd < 0 || connect(fd, peer->ai_addr, peer->ai_addrlen) != 0) {
    fprintf(stderr, "host_loop: %s:%s: %s\n", host, port, strerror(errno));
    if (fd >= 0) close(fd);
    fd = -1;
  }
  freeaddrinfo(peer);
  return fd;
}

static int sendAll(int fd, const uint8_t *bytes, size_t len) {
  while (len > 0) {
    const ssize_t sent = write(fd, bytes, len);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return -1;
    bytes += sent;
    len -= (size_t)sent;
  }
  return 0;
}

static void printFrame(const char *kind, const uint8_t *frame, size_t len) {
  size_t i;
  printf("%s", kind);
  for (i = 0; i < len; ++i) printf(" %02X", frame[i]);
  printf("\n");
  fflush(stdout);
}

/* Feeds the bytes to the decoders in pieces no longer than the shortest
 * frame (a 5-byte reply), so that no call completes two frames of a kind
 * and every frame is printed. Returns the number of frames printed. */
static long decode(const uint8_t *bytes, size_t len) {
  static uint8_t state[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_STATE};
  static uint8_t target[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_TARGET};
  static uint8_t reply[NORVAK_QEL_REPLY_BUFFER_SIZE];
  long frames = 0;
  size_t at;
  for (at = 0; at < len; at += 5) {
    const uint8_t piece = (uint8_t)(len - at < 5 ? len - at : 5);
    const int kinds = norvak_qelMsgDecodeStateAndTarget(state, target, bytes + at, piece);
    if (kinds & NORVAK_QEL_GOT_STATE) {
      printFrame("state", state, sizeof state);
      ++frames;
    }
    if (kinds & NORVAK_QEL_GOT_TARGET) {
      printFrame("target", target, sizeof target);
      ++frames;
    }
    if (norvak_qelMsgDecodeCmdReply(reply, bytes + at, piece) > 0) {
      printFrame("reply", reply, (size_t)reply[3] + 5);
      ++frames;
    }
  }
  return frames;
}

static int usage(void) {
  fprintf(stderr,
          "usage: host_loop [--frames N] [--idle SECONDS] serial DEVICE [BAUD]\n"
          "       host_loop [--frames N] [--idle SECONDS] udp HOST PORT\n");
  return 2;
}

int main(int argc, char **argv) {
  long wanted = -1;
  long idleSeconds = 2;
  long received = 0;
  int argi = 1;
  int fd;
  uint8_t frame[NORVAK_QEL_FRAME_SIZE];
  uint8_t buffer[512];

  while (argi + 1 < argc && strncmp(argv[argi], "--", 2) == 0) {
    if (strcmp(argv[argi], "--frames") == 0)
      wanted = strtol(argv[argi + 1], NULL, 10);
    else if (strcmp(argv[argi], "--idle") == 0)
      idleSeconds = strtol(argv[argi + 1], NULL, 10);
    else
      return usage();
    argi += 2;
  }
  if (argi + 1 < argc && strcmp(argv[argi], "serial") == 0) {
    fd = openSerial(argv[argi + 1], argi + 2 < argc ? argv[argi + 2] : NULL);
  } else if (argi + 2 < argc && strcmp(argv[argi], "udp") == 0) {
    fd = openUdp(argv[argi + 1], argv[argi + 2]);
  } else {
    return usage();
  }
  if (fd < 0) return 1;

  /* Point the turret at 45.00 degrees of pitch and -90.00 of yaw, then zoom
   * in at half speed. A refused command must never be sent. */
  if (!norvak_qelSetAngle(frame, 4500, -9000) || sendAll(fd, frame, sizeof frame) != 0) {
    fprintf(stderr, "host_loop: cannot send the set-angle command: %s\n", strerror(errno));
    return 1;
  }
  norvak_qelZoomUp(frame, 50);
  if (sendAll(fd, frame, sizeof frame) != 0) {
    fprintf(stderr, "host_loop: cannot send the zoom command: %s\n", strerror(errno));
    return 1;
  }

  while (wanted < 0 || received < wanted) {
    struct pollfd link;
    ssize_t got;
    link.fd = fd;
    link.events = POLLIN;
    link.revents = 0;
    if (poll(&link, 1, (int)(idleSeconds * 1000)) <= 0) break;
    got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    received += decode(buffer, (size_t)got);
  }
  close(fd);
  fprintf(stderr, "host_loop: %ld frames received\n", received);
  return wanted < 0 || received >= wanted ? 0 : 1;
}
