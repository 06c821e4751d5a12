// The NI-488.2 calls the voltmeter driver makes, and the process-wide status words.
// Each call loads the GPIB library by name when it is not loaded yet (POSIX: the
// library named by BENCHSOURCE_GPIB_LIBRARY, default libgpib.so.0), looks its entry
// point up on first use and copies the library's ibsta, iberr and ibcntl afterwards.
// When the library or the entry point is missing the call does not happen: ibsta is
// GPIB_ERR, iberr 0 (EDVR) and ibcntl the system's code of the failure; ibdev then
// returns -1, the others ibsta. A later call tries to load the library again.
#pragma once

// Status bits of ibsta.
inline constexpr int GPIB_ERR = 0x8000;   // the call failed; iberr tells why
inline constexpr int GPIB_TIMO = 0x4000;  // time-out
inline constexpr int GPIB_END = 0x2000;   // the read ended with the message's last byte
inline constexpr int GPIB_RQS = 0x0800;   // the device requests service
inline constexpr int GPIB_CMPL = 0x0100;  // the call completed

extern int ibsta;
extern int iberr;
extern long ibcntl;

int ibdev(int board, int pad, int sad, int tmo, int eot, int eos);
int ibclr(int ud);
int ibwrt(int ud, const void* buffer, long count);
int ibrd(int ud, void* buffer, long count);
int ibonl(int ud, int v);
