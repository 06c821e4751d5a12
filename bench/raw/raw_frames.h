/* A plain C client of the virtual boards' framing (a 4-byte little-endian count, then
 * the bytes) making the system calls a careful C programmer would: one sendmsg per frame
 * (poll only when the socket is full), one recvmsg per frame when it has arrived whole.
 * The benchmarks hold the host library against it through the same simulator. */
#ifndef BENCH_RAW_FRAMES_H
#define BENCH_RAW_FRAMES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A connected stream socket to the Unix socket at `path`, or -1. */
int raw_connect(const char* path);
/* The board's OUT (host to device) and IN connections, in the order the host opens
 * them, with the IN side's receive time-out set as the host sets it. 0 on success. */
int raw_open_board(const char* board_folder, int* out_fd, int* in_fd);
void raw_close_board(int out_fd, int in_fd);
/* 0 when the whole frame went out. */
int raw_send_frame(int fd, const void* data, uint32_t length);
/* Frames received on one connection: each recv takes whatever has arrived, so a frame
 * that came whole costs one call, and frames sent back to back are kept for later. */
typedef struct RawReader {
  int fd;
  size_t start, end;
  unsigned char bytes[65536];
} RawReader;
void raw_reader_init(RawReader* reader, int fd);
/* One frame of up to `capacity` bytes into `data`; its length, or -1. */
int64_t raw_receive_frame(RawReader* reader, void* data, uint32_t capacity);
/* The same without the copy: `*data` points at the frame in the reader's buffer, valid
 * until the next receive. */
int64_t raw_receive_frame_in_place(RawReader* reader, const unsigned char** data, uint32_t capacity);
/* A command block: three little-endian words. */
int raw_send_block(int fd, uint32_t command, uint32_t param, uint32_t length);
/* The thread's CPU time so far, in seconds. */
double raw_thread_cpu_seconds(void);
double raw_wall_seconds(void);

#ifdef __cplusplus
}
#endif

#endif
