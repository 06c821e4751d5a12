// Runs the voltmeter's start-up as the system does and shows the NI-488.2 status after it.
#include <cstdio>

#include "dmm/dmm.h"
#if __has_include("platform/gpib.h")
#include "platform/gpib.h"
#endif

int main() {
  int result = dmm_init();
#if __has_include("platform/gpib.h")
  std::printf("dmm_init = %d, ibsta 0x%x, iberr %d, ibcntl %ld\n", result, ibsta, iberr, ibcntl);
#else
  std::printf("dmm_init = %d\n", result);
#endif
  return 0;
}
