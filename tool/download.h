// A host file written into instrument memory.
#pragma once

#include <cstdint>

#include "console/service_result.h"

ServiceResult file_download(const char* file, std::uint32_t start);
