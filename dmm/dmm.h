// The multimeter: single DC voltage readings. Process-wide state; every call blocks for
// its transfers (each bounded by the meter's 3-second time-out). BENCHSOURCE_METER
// chooses how the meter is reached (meter_transport.h; by default the GPIB library) and
// BENCHSOURCE_METER_MODEL its command set (meter_model.h).
#pragma once

#include <string>

// The meter's descriptor from ibdev (or the transport's open), and 1 once dmm_init has made it ready (else 0).
extern int dmm_device;
extern int dmm_initialised;
inline constexpr int DMM_REPLY_SIZE = 1024;
extern char dmm_reply[DMM_REPLY_SIZE + 1];  // the terminator after the 1024 bytes is never overwritten

// The names of the GPIB error codes iberr 0 to 20 (empty for the unused ones).
inline constexpr int GPIB_ERROR_COUNT = 21;
extern const char* const ni_error_mnemonics[GPIB_ERROR_COUNT];

// dmm_configure's auto-zero switch: 0 is on, any other value off.
inline constexpr int DMM_AUTO_ZERO_ON = 0;
inline constexpr int DMM_AUTO_ZERO_OFF = 1;

// Opens, resets and identifies the meter (printing its ID) and leaves it ready with the
// trigger held: 0, or 1 after printing the step that failed (the meter stays closed).
int dmm_init();
// dmm_init for a meter given rather than set: the transport, the rest of its URL and the
// model (nullptr: auto, chosen from the reply to the probe). Says how far it came.
struct MeterTransport;
struct MeterModel;
enum class DmmInitResult { ready, not_opened, no_answer };  // no_answer: opened, then a step failed
DmmInitResult dmm_init_meter(const MeterTransport& transport, const char* address, const MeterModel* model);
// Sets the DC range in volts, the integration time in power-line cycles, the trigger
// delay in seconds and auto-zero (DMM_AUTO_ZERO_ON or OFF). Reports nothing.
void dmm_configure(double range, int nplc, double delay, int auto_zero);
// A whole measurement set-up, as dmm_configure takes it.
struct DmmSetup {
  double range;   // volts, DC
  int nplc;       // integration time in power-line cycles
  double delay;   // seconds from trigger to reading
  int auto_zero;  // DMM_AUTO_ZERO_ON or DMM_AUTO_ZERO_OFF
};
void dmm_apply(const DmmSetup& setup);
// Opens the meter unless it is ready already (a failed opening is tried again next time);
// dmm_init's result, or 0 when it was ready.
int dmm_ensure_ready();
// Takes one reading in volts; 0.0 when the write or read fails or the reply holds no
// number. Reports nothing on the console; tells the reading as a run event, failed when
// no reading came (see dmm_read_failed).
double dmm_read();
// Whether the last dmm_read gave no reading: no reply in time, a failed write, a reply
// that is not one finite number (NaN, infinity, NUL bytes, other text, cut short), or the
// meter gone. Its value is then 0.0, or the NaN or infinity the meter sent.
bool dmm_read_failed();
// Where dmm_init looks for the meter, in words for a person: BENCHSOURCE_METER's URL as
// it is set, or the default GPIB meter with its address and library
// ("gpib:// (GPIB board 0, primary address 22, library libgpib.so.0)").
std::string dmm_location();
// The identification reply of the meter dmm_init last opened ("" before).
const char* dmm_identification();
// Takes a ready meter off-line (with a message) and marks it closed; does nothing otherwise.
void dmm_offline();
// Prints the failed step with ibsta, iberr and its mnemonic (another transport: its URL
// and the reason), then takes the device off-line unless it is -1.
void dmm_report_error(int device, const char* step);
// The diagnostics' voltmeter reading: initialises the meter if needed (printing the
// result), sets the 10 V range and prints one reading, even when the initialisation failed.
void dmm_menu_read();
