/*
 * Initialises the voltmeter when its flag is 0 and unpacks set-ups into dmm_configure.
 */
#include "functional/meter_setups.h"

#include "dmm/dmm.h"

void ensure_meter_ready() {
  if (dmm_initialised == 0) dmm_init();
}

void configure_meter(const MeterSetup& setup) {
  dmm_configure(setup.range, setup.nplc, setup.delay, setup.auto_zero);
}
