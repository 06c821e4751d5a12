/* The bench voltmeter library (libbenchsource-meter): the meter that the diagnostics
 * read, over their transports and in their command sets (BENCHSOURCE_METER,
 * BENCHSOURCE_METER_MODEL), opened on a URL and model given. Plain C (C89 and later),
 * usable from C, C++ and ctypes. Errors come back as BENCH_METER_ERR_ codes and are
 * printed on the console by the function that detects them. */
#ifndef BENCH_METER_H
#define BENCH_METER_H

/* Windows: imported from benchsource-meter.dll by a client, exported by the DLL's own
 * build (BENCH_METER_BUILDING_DLL). */
#if defined(_WIN32) && defined(BENCH_METER_BUILDING_DLL)
#define BENCH_METER_API __declspec(dllexport)
#elif defined(_WIN32)
#define BENCH_METER_API __declspec(dllimport)
#elif defined(__GNUC__)
#define BENCH_METER_API __attribute__((visibility("default")))
#else
#define BENCH_METER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A URL gpib:// (board 0, primary address 22; also NULL or ""), tcpip://HOST[:PORT] or
 * usbtmc:///dev/usbtmcN, and a model "default" (also NULL or ""), "scpi" or "auto". One
 * meter is open at a time in a process; every wait is bounded by the meter's 3-second
 * time-out. */
#define BENCH_METER_API_VERSION 1

typedef enum {
  BENCH_METER_OK = 0,
  BENCH_METER_ERR_BAD_URL = 1,        /* no transport takes the URL, or not in its form */
  BENCH_METER_ERR_UNKNOWN_MODEL = 2,  /* no model of that name; nothing opened */
  BENCH_METER_ERR_NOT_REACHED = 3,    /* the meter could not be opened or connected */
  BENCH_METER_ERR_NO_ANSWER = 4,      /* opened, but its clear or identification failed */
  BENCH_METER_ERR_IN_USE = 5,         /* a meter is open already */
  BENCH_METER_ERR_BAD_HANDLE = 6,     /* not the handle of the open meter */
  BENCH_METER_ERR_NO_READING = 7,     /* no reply in time, not one finite number, meter gone */
  BENCH_METER_ERR_NULL_ARGUMENT = 8   /* a pointer that must not be NULL is */
} BENCH_METER_ERROR;

/* BENCH_METER_API_VERSION of the library loaded, which a client compares with its own. */
BENCH_METER_API unsigned int bench_meter_api_version(void);
/* Opens, resets and identifies the meter (printing its ID) and sets *handle: OK,
 * BAD_URL, UNKNOWN_MODEL, NOT_REACHED, NO_ANSWER, IN_USE or NULL_ARGUMENT (handle). */
BENCH_METER_API unsigned long bench_meter_open(const char *url, const char *model, int *handle);
/* Sets the DC range (volts), the integration time (power-line cycles), the trigger
 * delay (seconds) and auto-zero (nonzero: on): OK or BAD_HANDLE. */
BENCH_METER_API unsigned long bench_meter_configure(int handle, double range, int nplc, double delay, int auto_zero);
/* Takes one reading into *volts: OK, NO_READING (*volts is then 0 or the NaN or
 * infinity the meter sent), BAD_HANDLE or NULL_ARGUMENT. */
BENCH_METER_API unsigned long bench_meter_read(int handle, double *volts);
/* The meter's identification, NUL-terminated and cut to fit size bytes: OK, BAD_HANDLE
 * or NULL_ARGUMENT (buffer, or size 0). */
BENCH_METER_API unsigned long bench_meter_identification(int handle, char *buffer, unsigned long size);
/* Takes the meter off-line and ends the handle: OK or BAD_HANDLE (also a second close). */
BENCH_METER_API unsigned long bench_meter_close(int handle);

#ifdef __cplusplus
}
#endif

#endif /* BENCH_METER_H */
