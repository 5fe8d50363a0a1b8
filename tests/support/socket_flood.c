// Another local program crowding a Unix socket, as fast as one process can: it connects without
// waiting, keeps up to --keep connections open (the oldest closed first), and on each says
// nothing, garbage, half a line that never ends, a line too long, or (with --valid) now and then
// a well-formed hand-over line. It stops by itself after --count connections or --seconds, or
// when its standard input closes, and prints what it did.
//
//   socket_flood PATH [--keep 300] [--count 2000000] [--seconds 60] [--every 5000] [--valid N]
//
// Every --every connections it prints "made N"; at the end one line:
//   connections N refused R idle I garbage G partial P long L valid V acked A
// refused: attempts that found the socket's queue full (or no socket); acked: valid lines the
// instance answered with 'k' by the time their connection was closed (a lower bound: under a
// flood most are closed while still waiting in the socket's queue).
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

enum say { IDLE, GARBAGE, PARTIAL, LONG_LINE, VALID, KINDS };

struct held {
  int fd;
  enum say kind;
};

static double now_seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static long option(int argc, char** argv, const char* name, long fallback) {
  for (int i = 2; i + 1 < argc; ++i)
    if (strcmp(argv[i], name) == 0) return strtol(argv[i + 1], NULL, 10);
  return fallback;
}

// True once the test closed our standard input (or it was never open).
static int told_to_stop(void) {
  struct pollfd in = {STDIN_FILENO, POLLIN, 0};
  if (poll(&in, 1, 0) <= 0) return 0;
  if (in.revents & (POLLHUP | POLLERR | POLLNVAL)) return 1;
  char c;
  return read(STDIN_FILENO, &c, 1) <= 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PATH [--keep N] [--count N] [--seconds S] [--every N] [--valid N]\n",
            argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const long keep = option(argc, argv, "--keep", 300);
  const long count = option(argc, argv, "--count", 2000000);
  const long seconds = option(argc, argv, "--seconds", 60);
  const long every = option(argc, argv, "--every", 5000);
  const long valid_every = option(argc, argv, "--valid", 0);  // 0: no valid lines
  if (keep < 1 || count < 1 || seconds < 1 || every < 1 || valid_every < 0) return 2;

  // Room for what it holds besides its standard descriptors.
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < (rlim_t)keep + 16) {
    limit.rlim_cur = limit.rlim_max < (rlim_t)keep + 16 ? limit.rlim_max : (rlim_t)keep + 16;
    setrlimit(RLIMIT_NOFILE, &limit);
  }

  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (strlen(argv[1]) >= sizeof address.sun_path) return 2;
  strcpy(address.sun_path, argv[1]);

  static char garbage[512], long_line[8192];
  srand((unsigned)getpid());
  for (size_t i = 0; i < sizeof garbage; ++i) garbage[i] = (char)(rand() & 0xff);
  garbage[0] = 'x';  // never the start of a hand-over
  memset(long_line, '{', sizeof long_line);
  static const char partial[] = "{\"args\":[\"--flood\"],\"cwd\"";
  static const char valid[] = "{\"args\":[\"--flood\"],\"cwd\":\"/\"}\n";

  struct held* ring = calloc((size_t)keep, sizeof *ring);
  if (!ring) return 1;
  long held = 0, oldest = 0;
  long made = 0, refused = 0, said[KINDS] = {0}, acked = 0;
  const double end = now_seconds() + (double)seconds;

  while (made < count) {
    if ((made + refused) % 1024 == 0 && (now_seconds() >= end || told_to_stop())) break;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
      ++refused;
      close(fd);
      continue;
    }
    enum say kind = (enum say)(made % 4);  // idle, garbage, partial, long in turn
    if (valid_every > 0 && made % valid_every == valid_every - 1) kind = VALID;
    switch (kind) {
      case IDLE:
        break;
      case GARBAGE:
        (void)send(fd, garbage, 1 + (size_t)(made % (long)sizeof garbage), MSG_NOSIGNAL);
        break;
      case PARTIAL:
        (void)send(fd, partial, sizeof partial - 1, MSG_NOSIGNAL);
        break;
      case LONG_LINE:
        (void)send(fd, long_line, sizeof long_line, MSG_NOSIGNAL);
        break;
      case VALID:
        (void)send(fd, valid, sizeof valid - 1, MSG_NOSIGNAL);
        break;
      default:
        break;
    }
    ++said[kind];
    ++made;
    if (held == keep) {  // the oldest makes room
      struct held* out = &ring[oldest];
      char ack = 0;
      if (out->kind == VALID && recv(out->fd, &ack, 1, MSG_DONTWAIT) == 1 && ack == 'k') ++acked;
      close(out->fd);
      --held;
      oldest = (oldest + 1) % keep;
    }
    ring[(oldest + held) % keep] = (struct held){fd, kind};
    ++held;
    if (made % every == 0) {
      printf("made %ld\n", made);
      fflush(stdout);
    }
  }
  for (long i = 0; i < held; ++i) {
    struct held* out = &ring[(oldest + i) % keep];
    char ack = 0;
    if (out->kind == VALID && recv(out->fd, &ack, 1, MSG_DONTWAIT) == 1 && ack == 'k') ++acked;
    close(out->fd);
  }
  free(ring);
  printf(
      "connections %ld refused %ld idle %ld garbage %ld partial %ld long %ld valid %ld acked %ld\n",
      made, refused, said[IDLE], said[GARBAGE], said[PARTIAL], said[LONG_LINE], said[VALID], acked);
  return 0;
}
