// Meter streams on Windows: not built yet. The LAN and USBTMC meters are reached on
// POSIX; here every open fails as unsupported, so the driver says so and carries on as
// it does without a meter.
#include "platform/meter_io.h"

struct PlatMeterStream {};

PlatMeterResult plat_meter_connect(const char*, int, int, PlatMeterStream** stream) {
  *stream = nullptr;
  return PLAT_METER_UNSUPPORTED;
}

PlatMeterResult plat_meter_open_device(const char*, int, PlatMeterStream** stream) {
  *stream = nullptr;
  return PLAT_METER_UNSUPPORTED;
}

PlatMeterResult plat_meter_send(PlatMeterStream*, const void*, std::size_t) { return PLAT_METER_UNSUPPORTED; }

PlatMeterResult plat_meter_receive(PlatMeterStream*, void*, std::size_t, int, std::size_t* received) {
  *received = 0;
  return PLAT_METER_UNSUPPORTED;
}

PlatMeterResult plat_meter_clear(PlatMeterStream*) { return PLAT_METER_UNSUPPORTED; }

void plat_meter_close(PlatMeterStream*) {}
