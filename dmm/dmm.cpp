// The multimeter: single DC voltage readings, over the transport and in the command set
// that the settings choose (by default the GPIB meter at primary address 22 on board 0).
#include "dmm/dmm.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dmm/meter_model.h"
#include "dmm/meter_transport.h"
#include "events/run_events.h"

int dmm_device = 0;
int dmm_initialised = 0;
char dmm_reply[DMM_REPLY_SIZE + 1];

namespace {

char identification[DMM_REPLY_SIZE + 1];  // the open meter's, kept past later replies
bool last_read_failed = false;             // the meter may still answer that reading late

}  // namespace

namespace {

constexpr int DMM_MESSAGE_SIZE = 64;

// How the meter is reached: chosen by dmm_init, the GPIB library until then.
const MeterTransport* meter = &GPIB_TRANSPORT;

// Writes a command that snprintf formatted into `message` (`length` is its result). A
// command that did not fit is not sent at all: a cut command could set the meter wrongly.
void write_message(const char* message, int length) {
  if (length < 0 || length >= DMM_MESSAGE_SIZE) {
    std::printf("DMM command too long, not sent: %.20s...\n", message);
    return;
  }
  meter->write(dmm_device, message, length);
}

void write_command(const char* command) {
  char message[DMM_MESSAGE_SIZE];
  write_message(message, std::snprintf(message, sizeof message, "%s", command));
}

// Sends a nullptr-ended list of commands; the status then tells of the last one.
void write_commands(const char* const* commands) {
  for (; *commands != nullptr; ++commands) write_command(*commands);
}

// Reads the meter's reply into dmm_reply and ends the text after the bytes that came, so
// that the tail of a longer earlier reply is never taken as part of this one. The count
// is the transport's word; it is trusted only within the buffer (*length: the bytes kept).
bool read_reply(long* length = nullptr) {
  long count = meter->read(dmm_device, dmm_reply, DMM_REPLY_SIZE);
  if (meter->failed()) return false;
  if (count >= 0 && count < DMM_REPLY_SIZE) dmm_reply[count] = '\0';
  if (length != nullptr) *length = count >= 0 && count < DMM_REPLY_SIZE ? count : DMM_REPLY_SIZE;
  return true;
}

// A reply is a reading when it is one finite number and the blanks that end its line; one
// that filled the buffer was cut short, and NUL bytes or other text make it no number.
bool is_reading(long length, const char* end, double value) {
  if (end == dmm_reply || length >= DMM_REPLY_SIZE || !std::isfinite(value)) return false;
  for (const char* rest = end; rest < dmm_reply + length; ++rest) {
    if (std::isspace(static_cast<unsigned char>(*rest)) == 0) return false;
  }
  return true;
}

// The model given (nullptr: auto): for auto, the one whose probe_reply the meter's answer
// to the probe matches (the probe is then cleared away, which a meter that did not know
// it needs).
const MeterModel& choose_model(const MeterModel* model) {
  if (model == nullptr) {
    write_command(METER_MODEL_PROBE);
    bool answered = !meter->failed() && read_reply();
    model = &meter_model_for_probe_reply(answered ? dmm_reply : nullptr);
    meter->clear(dmm_device);
  }
  use_meter_model(*model);
  return *model;
}

// A model with an error query shows what the meter did not take of its set-up.
void show_meter_errors(const MeterModel& model) {
  if (model.error_query == nullptr) return;
  write_command(model.error_query);
  if (!meter->failed() && read_reply() && std::atoi(dmm_reply) != 0) std::printf("DMM error: <%s>\n", dmm_reply);
}

}  // namespace

namespace {

// dmm_init's steps on the meter chosen: `model` is nullptr for auto, and read from the
// setting (once the device is cleared, as always) when `model_from_setting` is true.
DmmInitResult init_meter(const MeterTransport& transport, const char* address, bool model_from_setting,
                         const MeterModel* model) {
  std::printf("DMM INIT\n");
  last_read_failed = false;  // the device is cleared below
  meter = &transport;
  dmm_device = meter->open(address);
  if (meter->failed()) {
    std::printf("Unable to open device\n");
    meter->print_open_status();
    dmm_initialised = 0;
    return DmmInitResult::not_opened;
  }
  std::printf("DMM opens as device %d\n", dmm_device);

  meter->clear(dmm_device);
  if (meter->failed()) {
    dmm_report_error(dmm_device, "Unable to clear device");
    dmm_initialised = 0;
    return DmmInitResult::no_answer;
  }

  const MeterModel& chosen = choose_model(model_from_setting ? meter_model_from_setting() : model);
  write_commands(chosen.identify);
  if (meter->failed()) {
    dmm_report_error(dmm_device, "Unable to write to multimeter");
    dmm_initialised = 0;
    return DmmInitResult::no_answer;
  }

  if (!read_reply()) {
    dmm_report_error(dmm_device, "Unable to read data from multimeter");
    dmm_initialised = 0;
    return DmmInitResult::no_answer;
  }
  if (char* end = std::strchr(dmm_reply, chosen.identification_end); end != nullptr) *end = '\0';
  std::printf("DMM ID: <%s>\n", dmm_reply);
  std::memcpy(identification, dmm_reply, sizeof identification);

  write_commands(chosen.hold);
  show_meter_errors(chosen);
  dmm_initialised = 1;
  return DmmInitResult::ready;
}

}  // namespace

int dmm_init() {
  const char* address = "";
  const MeterTransport& transport = meter_transport_for_setting(&address);
  return init_meter(transport, address, true, nullptr) == DmmInitResult::ready ? 0 : 1;
}

DmmInitResult dmm_init_meter(const MeterTransport& transport, const char* address, const MeterModel* model) {
  return init_meter(transport, address, false, model);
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
  events_reading_start();
  // The answer to a reading that failed may still come: the device is cleared so that
  // it is not taken for this one's (a stream also drops what waits before each command).
  if (last_read_failed) meter->clear(dmm_device);
  double voltage = 0.0;
  bool reading = false;
  write_command(current_meter_model().trigger);
  bool written = !meter->failed();
  // A failed write or read leaves no fresh reply: the reading is then 0.0, never the
  // number of an earlier reply still in the buffer.
  long length = 0;
  if (read_reply(&length) && written) {
    // strtod accepts what "%le" accepts and is defined for numbers out of range.
    char* end = nullptr;
    double value = std::strtod(dmm_reply, &end);
    if (end != dmm_reply) voltage = value;
    reading = is_reading(length, end, value);
  }
  last_read_failed = !reading;
  events_reading(voltage, !reading);
  return voltage;
}

bool dmm_read_failed() { return last_read_failed; }

const char* dmm_identification() { return identification; }

void dmm_offline() {
  if (dmm_initialised != 1) return;
  std::printf("Taking DMM off-line\n");
  meter->close(dmm_device);
  dmm_initialised = 0;
}

void dmm_report_error(int device, const char* step) {
  std::printf("Error : %s\n", step);
  meter->print_error_status();
  if (device != -1) {
    std::printf("Cleanup: Taking device off-line\n");
    meter->close(device);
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
