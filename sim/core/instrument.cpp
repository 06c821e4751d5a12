#include "sim/core/instrument.h"

namespace sim {

namespace {

enum : std::uint32_t {
  KVS_CMND_READ_ADC = 16,
  KVS_CMND_READ_SOURCE_CLOCK = 23,
  KVS_CMND_ENABLE_STDIO = 28,
  KVS_CMND_READ_ID = 29,
  USBIO_STOP = 8,
};

}  // namespace

bool Instrument::knows_fault(const std::string&) { return false; }

void Instrument::command(const UsbBlock& block, HostLink& link) {
  if (block.param == KVS_CMND_READ_ID) {
    std::uint32_t id = board_.config().instrument_id;
    std::uint8_t reply[4] = {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8),
                             static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 24)};
    link.send(reply, sizeof reply);
    return;
  }
  if (block.param == KVS_CMND_READ_SOURCE_CLOCK) {
    Frame reply(16, 0);
    link.send(reply.data(), reply.size());
    return;
  }
  Frame parameters;
  if (block.length > 0 && !link.receive_bytes(block.length, parameters)) return;
  if (block.param == KVS_CMND_READ_ADC) {
    Frame reply(24, 0);
    link.send(reply.data(), reply.size());
    return;
  }
  if (block.param == KVS_CMND_ENABLE_STDIO) stdio_enabled_ = true;
  if (stdio_enabled_) link.send_block({USBIO_STOP, 0, 0}, false);
}

void Instrument::usbio_start(HostLink& link) { link.send_block({USBIO_STOP, 0, 0}, false); }

double Instrument::meter_voltage() { return 0.0; }

}  // namespace sim
