/* The loopback test as a plain C program would run it, the baseline for benchtool -c:
 * the first board under BENCHSOURCE_VIRTUAL_BOARDS, SIZE-byte packets of fresh
 * pseudo-random bytes, each echo compared, each transfer timed, a screen of the cycle's
 * figures made per cycle and standard input looked at for a key at most once a
 * millisecond. The screens go out as the tool's do: to a terminal or a pipe every
 * cycle, to a regular file through a 64 KiB buffer written when it is full or a tenth
 * of a second has passed.
 *
 *   raw_loopback_client SIZE CYCLES [frames-only]
 * exit status 0 when every echo matched. `frames-only` moves the same frames and does
 * nothing else: no fresh data, no check, no timing, no screen, no key. */
#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "bench/raw/raw_frames.h"

enum { LOOPBACK = 4, MORE = 1u << 24 };

typedef struct Rates {
  double last, sum, max, min;
} Rates;

static void add_rate(Rates* rates, double value) {
  rates->last = value;
  rates->sum += value;
  if (value > rates->max) rates->max = value;
  if (rates->min == 0 || value < rates->min) rates->min = value;
}

/* The first board folder, by name, as the host's enumeration orders them. */
static int first_board(char* path, size_t size) {
  const char* root = getenv("BENCHSOURCE_VIRTUAL_BOARDS");
  DIR* dir = root ? opendir(root) : NULL;
  if (!dir) return -1;
  char best[256] = "";
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    if (strncmp(entry->d_name, "board", 5) == 0 && (best[0] == 0 || strcmp(entry->d_name, best) < 0)) {
      snprintf(best, sizeof best, "%s", entry->d_name);
    }
  }
  closedir(dir);
  if (best[0] == 0) return -1;
  snprintf(path, size, "%s/%s", root, best);
  return 0;
}

/* xorshift64 in four interleaved chains, thirty-two fresh bytes a step: the compiler
 * keeps the chains in one vector register where the processor has wide ones. */
enum { CHAINS = 4 };

__attribute__((target_clones("avx2", "default"))) static void fill_random(uint64_t state[CHAINS],
                                                                           unsigned char* bytes, size_t count) {
  uint64_t s[CHAINS];
  memcpy(s, state, sizeof s);
  size_t i = 0;
  for (; i + 8 * CHAINS <= count; i += 8 * CHAINS) {
    for (int c = 0; c < CHAINS; ++c) {
      s[c] ^= s[c] << 13;
      s[c] ^= s[c] >> 7;
      s[c] ^= s[c] << 17;
    }
    memcpy(bytes + i, s, sizeof s);
  }
  for (int c = 0; i < count; ++c, i += 8) {
    s[c] ^= s[c] << 13;
    s[c] ^= s[c] >> 7;
    s[c] ^= s[c] << 17;
    memcpy(bytes + i, &s[c], count - i < 8 ? count - i : 8);
  }
  memcpy(state, s, sizeof s);
}

/* Standard output as the tool batches it. */
typedef struct Screen {
  int to_regular_file;
  size_t used;
  double last_flush;
  char bytes[1 << 16];
} Screen;

static int screen_write(Screen* screen) {
  size_t done = 0;
  while (done < screen->used) {
    ssize_t n = write(STDOUT_FILENO, screen->bytes + done, screen->used - done);
    if (n <= 0) return -1;
    done += (size_t)n;
  }
  screen->used = 0;
  return 0;
}

static int screen_add(Screen* screen, const char* text, size_t length) {
  while (length > 0) {
    size_t room = sizeof screen->bytes - screen->used;
    size_t take = length < room ? length : room;
    memcpy(screen->bytes + screen->used, text, take);
    screen->used += take;
    text += take;
    length -= take;
    if (screen->used == sizeof screen->bytes && screen_write(screen) != 0) return -1;
  }
  return 0;
}

/* The end of a cycle's screen. */
static int screen_cycle_done(Screen* screen, double now) {
  if (screen->to_regular_file && now - screen->last_flush < 0.1) return 0;
  screen->last_flush = now;
  return screen_write(screen);
}

static int key_pressed(double now, double* next_look) {
  if (now < *next_look) return 0;
  *next_look = now + 0.001;
  struct pollfd input = {STDIN_FILENO, POLLIN, 0};
  return poll(&input, 1, 0) > 0;
}

/* A figure with two decimals, printed as two integers: formatting floating point would
 * cost this client more than the tool spends on its whole screen. */
typedef struct Fixed {
  unsigned long whole, hundredths;
} Fixed;

static Fixed fixed(double value) {
  unsigned long scaled = value > 0 ? (unsigned long)(value * 100.0 + 0.5) : 0;
  Fixed result = {scaled / 100, scaled % 100};
  return result;
}

#define F2 "%lu.%02lu"
#define F2_ARGS(value) fixed(value).whole, fixed(value).hundredths

static size_t draw_screen(char* text, size_t size, uint32_t packet, unsigned long cycles, double running, double looped,
                          unsigned long errors, const Rates* out, const Rates* in) {
  double average = (double)(cycles + 1);
  int n = snprintf(text, size,
                   "\nRunning loopback on board 0\n\nRunning time:      %lu secs    \nTransfer size:     %u Bytes   \n"
                   "Total loops:       %lu   \nTotal data looped: " F2 " MBytes           \n"
                   "Avg loopback rate: " F2 " MBytes/sec   \nData error count:  %lu   \n\n"
                   "                           LAST   AVERAGE    AVERAGE     MAX     MIN\n"
                   "                                  LAST 100\n"
                   "---------------------------------------------------------------------\n"
                   "OUT - from host (MB/s):   " F2 "    n/a      " F2 "     " F2 "   " F2 "\n"
                   "IN  - to host   (MB/s):   " F2 "    n/a      " F2 "     " F2 "   " F2 "\n"
                   "Timestamps:               Out Max: 00:00:00:00   Out Min: 00:00:00:00 \n"
                   "                          In Max:  00:00:00:00   In Min:  00:00:00:00 \n\n\n"
                   "Press any key to stop the loopback",
                   (unsigned long)running, packet, cycles, F2_ARGS(looped / 1048576.0),
                   F2_ARGS(running > 0 ? looped / 1048576.0 / running : 0.0), errors, F2_ARGS(out->last),
                   F2_ARGS(out->sum / average), F2_ARGS(out->max), F2_ARGS(out->min), F2_ARGS(in->last),
                   F2_ARGS(in->sum / average), F2_ARGS(in->max), F2_ARGS(in->min));
  return n > 0 ? (size_t)n : 0;
}

/* Only the frames: the same exchange with nothing around it. */
static int move_frames(int out, RawReader* reader, unsigned char* sent, uint32_t size, unsigned long cycles) {
  memset(sent, 0x5A, size);
  for (unsigned long cycle = 0;; ++cycle) {
    int more = cycle < cycles;
    uint32_t header = size | (more ? MORE : 0);
    memcpy(sent, &header, 4);
    const unsigned char* echo = NULL;
    if (raw_send_frame(out, sent, size) != 0 || raw_receive_frame_in_place(reader, &echo, size) != (int64_t)size) {
      return 1;
    }
    if (!more) return 0;
  }
}

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && strcmp(argv[3], "frames-only") != 0)) {
    fprintf(stderr, "usage: raw_loopback_client SIZE CYCLES [frames-only]\n");
    return 2;
  }
  uint32_t size = (uint32_t)strtoul(argv[1], NULL, 10);
  unsigned long cycles = strtoul(argv[2], NULL, 10);
  char board[512];
  int out = -1, in = -1;
  if (size < 4 || size > 65000 || first_board(board, sizeof board) != 0 || raw_open_board(board, &out, &in) != 0) {
    fprintf(stderr, "raw_loopback_client: no board\n");
    return 1;
  }
  unsigned char* sent = malloc(size);
  static RawReader reader;
  raw_reader_init(&reader, in);
  static Screen screen;
  struct stat info;
  screen.to_regular_file = fstat(STDOUT_FILENO, &info) == 0 && S_ISREG(info.st_mode);
  static char text[4096];
  Rates rates_out = {0, 0, 0, 0}, rates_in = {0, 0, 0, 0};
  uint64_t state[CHAINS] = {0x123456789abcdefull, 0x2545f4914f6cdd1dull, 0x9e3779b97f4a7c15ull, 0xbf58476d1ce4e5b9ull};
  unsigned long errors = 0;
  double looped = 0, next_look = 0;
  int status = raw_send_block(out, LOOPBACK, 0, size);
  if (status == 0 && argc == 4) {
    status = move_frames(out, &reader, sent, size, cycles);
    raw_close_board(out, in);
    free(sent);
    return status;
  }
  double start = raw_wall_seconds();
  screen.last_flush = start;
  for (unsigned long cycle = 0; status == 0; ++cycle) {
    int more = cycle < cycles && !key_pressed(raw_wall_seconds(), &next_look);
    uint32_t header = size | (more ? MORE : 0);
    memcpy(sent, &header, 4);
    fill_random(state, sent + 4, size - 4);
    const unsigned char* echo = NULL;
    double t0 = raw_wall_seconds();
    if (raw_send_frame(out, sent, size) != 0) status = 1;
    double t1 = raw_wall_seconds();
    if (status == 0 && raw_receive_frame_in_place(&reader, &echo, size) != (int64_t)size) status = 1;
    double t2 = raw_wall_seconds();
    if (status != 0) break;
    add_rate(&rates_out, size / (t1 - t0 > 1e-9 ? t1 - t0 : 1e-9) / 1048576.0);
    add_rate(&rates_in, size / (t2 - t1 > 1e-9 ? t2 - t1 : 1e-9) / 1048576.0);
    if (memcmp(sent, echo, size) != 0) ++errors;
    looped += size;
    size_t length = draw_screen(text, sizeof text, size, cycle + 1, t2 - start, looped, errors, &rates_out, &rates_in);
    if (screen_add(&screen, text, length) != 0 || screen_cycle_done(&screen, t2) != 0) status = 1;
    if (!more) break;
  }
  if (screen_write(&screen) != 0) status = 1;
  raw_close_board(out, in);
  free(sent);
  return status != 0 || errors != 0;
}
