#include "usbio/io_service.h"

// Placeholder until the service lands: nothing is served.
std::uint32_t io_service(bool) { return 0; }
