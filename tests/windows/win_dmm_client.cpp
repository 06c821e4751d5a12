// Runs the voltmeter's start-up as the system does and shows the NI-488.2 status after it.
// With "read", a ready meter is then set to its 10 V range and takes one reading.
#include <cstdio>
#include <cstring>

#include "dmm/dmm.h"
#include "platform/gpib.h"

int main(int argc, char** argv) {
  int result = dmm_init();
  std::printf("dmm_init = %d, ibsta 0x%x, iberr %d, ibcntl %ld\n", result, ibsta, iberr, ibcntl);
  if (result == 0 && argc > 1 && std::strcmp(argv[1], "read") == 0) {
    dmm_configure(10.0, 2, 0.01, 0);
    double volts = dmm_read();
    std::printf("reading %+.9E, ibsta 0x%x, ibcntl %ld\n", volts, ibsta, ibcntl);
    dmm_offline();
  }
  return 0;
}
