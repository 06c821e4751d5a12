// The library's error codes and their messages.
#include <cstdio>

#include "source/source_internal.h"

namespace {

// Indexed by the BNCH_SRC_ERROR value, so the order must follow that enumeration, with no gaps:
// code 6 picks the "Output voltage over range" line. A new code needs its message at the same
// position.
constexpr const char* ERROR_MESSAGES[] = {
    "BNCH_SRC_ERR_NONE - No error to report\n",
    "BNCH_SRC_ERR_INVALID_ID_REQUEST - ID not between 0 and 15\n",
    "BNCH_SRC_ERR_INIT_FAILED - Source not found with ID requested\n",
    "BNCH_SRC_ERR_INVALID_READ_HANDLE - Read handle invalid at closing\n",
    "BNCH_SRC_ERR_INVALID_WRITE_HANDLE - Write handle invalid at closing\n",
    "BNCH_SRC_ERR_INVALID_CONFIG - Configuration requested not valid\n",
    "BNCH_SRC_ERR_VOLTAGE_OUT_OF_RANGE - Output voltage over range\n",
    "BNCH_SRC_ERR_OFFSET_OUT_OF_RANGE - Offset voltage over range\n",
    "BNCH_SRC_ERR_VOLTAGE_SUM_OUT_OF_RANGE - Output + offset voltage over range\n",
    "BNCH_SRC_ERR_VTEP_START_OUT_OF_RANGE - Vstep start voltage over range\n",
    "BNCH_SRC_ERR_VTEP_STOP_OUT_OF_RANGE - Vstep stop voltage over range\n",
    "BNCH_SRC_ERR_BAD_VOUT_RANGE - Invalid voltage range\n",
    "BNCH_SRC_ERR_INVALID_CAL_RQST - Bad arg or ext cal not available\n",
};

}  // namespace

// Prints the message for a code; each text ends its own line. The table holds 13 entries, so 12 is
// the last code printed and 13 or above prints nothing.
void bench_src_print_error(std::uint32_t code) {
  if (code < sizeof ERROR_MESSAGES / sizeof ERROR_MESSAGES[0]) std::fputs(ERROR_MESSAGES[code], stdout);
}
