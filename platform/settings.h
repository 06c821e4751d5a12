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
// The folder below which the instrument may create or write host files through the IO
// service (default: the working folder); "/" lifts the limit.
inline constexpr const char* IO_ROOT_VARIABLE = "BENCHSOURCE_IO_ROOT";
// The voltmeter's transport as a URL: gpib:// (the default: the NI-488.2 library, board
// 0), tcpip://HOST[:PORT] (an LXI raw socket, port 5025 by default) or usbtmc://PATH
// (a USBTMC character device such as /dev/usbtmc0).
inline constexpr const char* METER_VARIABLE = "BENCHSOURCE_METER";
// The voltmeter's command set: default, scpi, or auto (chosen from its identification).
inline constexpr const char* METER_MODEL_VARIABLE = "BENCHSOURCE_METER_MODEL";
// `off`: no progress line on standard error, even when it is a terminal.
inline constexpr const char* PROGRESS_VARIABLE = "BENCHSOURCE_PROGRESS";
// A file to write the process's I/O trace to: a pcapng capture of every USB transfer and
// GPIB call. Unset or empty: no trace.
inline constexpr const char* TRACE_VARIABLE = "BENCHSOURCE_TRACE";
// The most bytes of each transfer's or meter message's data that the trace keeps, in
// decimal. Unset, empty or 0: all of them.
inline constexpr const char* TRACE_SNAPLEN_VARIABLE = "BENCHSOURCE_TRACE_SNAPLEN";
// Where functional runs are recorded: a SQLite file (default data/results.sqlite in the
// working folder), a postgresql:// URL, or off.
inline constexpr const char* RESULTS_VARIABLE = "BENCHSOURCE_RESULTS";
// How long, in seconds, the results store waits for a postgresql:// server in each
// exchange (the connection's included) before the run is kept locally; default 10.
inline constexpr const char* RESULTS_TIMEOUT_VARIABLE = "BENCHSOURCE_RESULTS_TIMEOUT";
// `on`: a process that records into a postgresql:// store announces each run's start,
// progress and verdict on its server (NOTIFY benchsource_line) for the stations' line page.
inline constexpr const char* LINE_VARIABLE = "BENCHSOURCE_LINE";
// Where a process writes its run events as JSON Lines: a file path (appended to) or fd:N
// (a descriptor it was given, such as a pipe). Unset or empty: no feed.
inline constexpr const char* EVENTS_VARIABLE = "BENCHSOURCE_EVENTS";
// A limit set file (TOML) whose entries change the functional tests' built-in limits;
// unset: the built-in limits judge.
inline constexpr const char* LIMITS_VARIABLE = "BENCHSOURCE_LIMITS";
// A file (TOML) holding the voltmeter's asset record: its asset id, its model, when it was
// calibrated and when it is due; recorded with every run. Unset: none is recorded.
inline constexpr const char* METER_ASSET_VARIABLE = "BENCHSOURCE_METER_ASSET";
// `refuse`: no run starts on a meter whose calibration is past its due date; unset or
// `mark`: such runs go ahead, marked overdue in their record.
inline constexpr const char* METER_OVERDUE_VARIABLE = "BENCHSOURCE_METER_OVERDUE";
// How the output voltage tests' accuracy and linearity lines are decided with the meter's
// uncertainty: simple (the default: within the limits passes) or guarded (a value within
// the uncertainty of a limit is indeterminate). The console shows the same either way.
inline constexpr const char* DECISION_RULE_VARIABLE = "BENCHSOURCE_DECISION_RULE";
// The unit serial recorded with a run; empty when unset.
inline constexpr const char* UNIT_VARIABLE = "BENCHSOURCE_UNIT";
// The station recorded with a run; default the host name.
inline constexpr const char* STATION_VARIABLE = "BENCHSOURCE_STATION";
// The operator recorded with a run; default the login name.
inline constexpr const char* OPERATOR_VARIABLE = "BENCHSOURCE_OPERATOR";
// The bench source library the Python package loads (a path); default: beside the
// package, then libbenchsource.so.1 on the loader's path.
inline constexpr const char* PYTHON_LIBRARY_VARIABLE = "BENCHSOURCE_LIBRARY";
// The voltmeter library that benchsource.Meter loads (a path); default: beside the
// package, then libbenchsource-meter.so.1 on the loader's path.
inline constexpr const char* PYTHON_METER_LIBRARY_VARIABLE = "BENCHSOURCE_METER_LIBRARY";
// The Chromium the report prints its PDF with and the Python tests open the report in (a
// path, or a program on PATH); default chromium on PATH.
inline constexpr const char* PYTHON_TEST_BROWSER_VARIABLE = "BENCHSOURCE_CHROMIUM";
