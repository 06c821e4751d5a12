// The environment variables that switch the host's back ends. The simulator sets the
// same names for the programs it runs, so both take them from here.
#pragma once

// Set: the boards are the virtual boards this names (POSIX: a folder of board folders;
// Windows: device paths of named-pipe boards, separated by ';'). Unset: real boards.
inline constexpr const char* VIRTUAL_BOARDS_VARIABLE = "BENCHSOURCE_VIRTUAL_BOARDS";
// The GPIB library to load (a path or a soname); default libgpib.so.0.
inline constexpr const char* GPIB_LIBRARY_VARIABLE = "BENCHSOURCE_GPIB_LIBRARY";
// Comma-separated vvvv:pppp pairs in hex, replacing the built-in list of USB board ids.
inline constexpr const char* USB_IDS_VARIABLE = "BENCHSOURCE_USB_IDS";
// A file to write the process's I/O trace to: a pcapng capture of every USB transfer and
// GPIB call. Unset or empty: no trace.
inline constexpr const char* TRACE_VARIABLE = "BENCHSOURCE_TRACE";
