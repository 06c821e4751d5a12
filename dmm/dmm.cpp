// The GPIB multimeter at primary address 22 on board 0: single DC voltage readings.
#include "dmm/dmm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dmm/meter_model.h"
#include "platform/gpib.h"
#include "results/recorder.h"

int dmm_device = 0;
int dmm_initialised = 0;
char dmm_reply[DMM_REPLY_SIZE + 1];

const char* const ni_error_mnemonics[GPIB_ERROR_COUNT] = {
    "EDVR", "ECIC", "ENOL", "EADR", "EARG", "ESAC", "EABO", "ENEB", "EDMA", "",     "EOIP",
    "ECAP", "EFSO", "",     "EBUS", "ESTB", "ESRQ", "",     "",     "",     "ETAB",
};

namespace {

constexpr int DMM_BOARD = 0;
constexpr int DMM_ADDRESS = 22;
constexpr int DMM_TIMEOUT_3S = 12;
constexpr int DMM_MESSAGE_SIZE = 64;

// Shown for an iberr that the mnemonic table does not cover.
constexpr const char* UNKNOWN_ERROR_TEXT = "unknown error";

const char* error_text(int error) {
  if (error < 0 || error >= GPIB_ERROR_COUNT) return UNKNOWN_ERROR_TEXT;
  return ni_error_mnemonics[error];
}

// Writes a command that snprintf formatted into `message` (`length` is its result). A
// command that did not fit is not sent at all: a cut command could set the meter wrongly.
void write_message(const char* message, int length) {
  if (length < 0 || length >= DMM_MESSAGE_SIZE) {
    std::printf("DMM command too long, not sent: %.20s...\n", message);
    return;
  }
  ibwrt(dmm_device, message, length);
}

void write_command(const char* command) {
  char message[DMM_MESSAGE_SIZE];
  write_message(message, std::snprintf(message, sizeof message, "%s", command));
}

// Sends a nullptr-ended list of commands; ibsta then tells of the last one.
void write_commands(const char* const* commands) {
  for (; *commands != nullptr; ++commands) write_command(*commands);
}

// Reads the meter's reply into dmm_reply and ends the text after the bytes that came, so
// that the tail of a longer earlier reply is never taken as part of this one. The count
// is the library's word; it is trusted only within the buffer.
bool read_reply() {
  ibrd(dmm_device, dmm_reply, DMM_REPLY_SIZE);
  if ((ibsta & GPIB_ERR) != 0) return false;
  if (ibcntl >= 0 && ibcntl < DMM_REPLY_SIZE) dmm_reply[ibcntl] = '\0';
  return true;
}

}  // namespace

int dmm_init() {
  std::printf("DMM INIT\n");
  dmm_device = ibdev(DMM_BOARD, DMM_ADDRESS, 0, DMM_TIMEOUT_3S, 1, 0);
  if ((ibsta & GPIB_ERR) != 0) {
    std::printf("Unable to open device\nibsta = 0x%x iberr = %d\n", ibsta, iberr);
    dmm_initialised = 0;
    return 1;
  }
  std::printf("DMM opens as device %d\n", dmm_device);

  ibclr(dmm_device);
  if ((ibsta & GPIB_ERR) != 0) {
    dmm_report_error(dmm_device, "Unable to clear device");
    dmm_initialised = 0;
    return 1;
  }

  const MeterModel& model = current_meter_model();
  write_commands(model.identify);
  if ((ibsta & GPIB_ERR) != 0) {
    dmm_report_error(dmm_device, "Unable to write to multimeter");
    dmm_initialised = 0;
    return 1;
  }

  if (!read_reply()) {
    dmm_report_error(dmm_device, "Unable to read data from multimeter");
    dmm_initialised = 0;
    return 1;
  }
  if (char* cr = std::strchr(dmm_reply, '\r'); cr != nullptr) *cr = '\0';
  std::printf("DMM ID: <%s>\n", dmm_reply);
  results_note_meter(dmm_reply);

  write_commands(model.hold);
  dmm_initialised = 1;
  return 0;
}

void dmm_configure(double range, int nplc, double delay, int auto_zero) {
  const MeterModel& model = current_meter_model();
  char message[DMM_MESSAGE_SIZE];
  write_message(message, std::snprintf(message, sizeof message, model.range_format, range));
  write_message(message, std::snprintf(message, sizeof message, model.nplc_format, nplc));
  write_message(message, std::snprintf(message, sizeof message, model.delay_format, delay));
  write_command(auto_zero == DMM_AUTO_ZERO_ON ? model.auto_zero_on : model.auto_zero_off);
}

void dmm_apply(const DmmSetup& setup) { dmm_configure(setup.range, setup.nplc, setup.delay, setup.auto_zero); }

int dmm_ensure_ready() { return dmm_initialised == 0 ? dmm_init() : 0; }

double dmm_read() {
  double voltage = 0.0;
  write_command(current_meter_model().trigger);
  bool written = (ibsta & GPIB_ERR) == 0;
  // A failed write or read leaves no fresh reply: the reading is then 0.0, never the
  // number of an earlier reply still in the buffer.
  if (read_reply() && written) {
    // strtod accepts what "%le" accepts and is defined for numbers out of range.
    char* end = nullptr;
    double value = std::strtod(dmm_reply, &end);
    if (end != dmm_reply) voltage = value;
  }
  return voltage;
}

void dmm_offline() {
  if (dmm_initialised != 1) return;
  std::printf("Taking DMM off-line\n");
  ibonl(dmm_device, 0);
  dmm_initialised = 0;
}

void dmm_report_error(int device, const char* step) {
  std::printf("Error : %s\nibsta = 0x%x iberr = %d (%s)\n", step, ibsta, iberr, error_text(iberr));
  if (device != -1) {
    std::printf("Cleanup: Taking device off-line\n");
    ibonl(device, 0);
  }
}

void dmm_menu_read() {
  if (dmm_initialised == 0) {
    int result = dmm_init();
    std::printf("Voltmeter Init returns %d\n", result);
  }
  dmm_configure(10.0, 2, 0.01, DMM_AUTO_ZERO_ON);
  std::printf("Voltmeter Reads %12.9f\n", dmm_read());
}
