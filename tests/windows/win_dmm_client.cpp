// Runs the voltmeter's start-up as the system does and shows the NI-488.2 status after it.
#include <cstdio>

#include "dmm/dmm.h"
#include "platform/gpib.h"

int main() {
  int result = dmm_init();
  std::printf("dmm_init = %d, ibsta 0x%x, iberr %d, ibcntl %ld\n", result, ibsta, iberr, ibcntl);
  return 0;
}
