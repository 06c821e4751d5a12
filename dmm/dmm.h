// The GPIB multimeter: single DC voltage readings.
#pragma once

extern int dmm_device;
extern int dmm_initialised;
inline constexpr int DMM_REPLY_SIZE = 1024;
extern char dmm_reply[DMM_REPLY_SIZE + 1];  // the terminator after the 1024 bytes is never overwritten

extern const char* const ni_error_mnemonics[21];

int dmm_init();
void dmm_configure(double range, int nplc, double delay, int auto_zero);
double dmm_read();
void dmm_offline();
void dmm_report_error(int device, const char* step);
void dmm_menu_read();
