#include "tool/tool_ops.h"
ServiceResult run_loopback(bool, std::uint32_t, std::uint32_t) { return 0; }
