// The console host tool's command line.
#pragma once

#include <cstdint>

// The tool's run over its command line; returns the process result (a ServiceResult).
std::uint32_t benchtool_main(int argc, char** argv);
