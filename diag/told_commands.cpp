// The diagnostics' commands that tell what they learn as run events: the firmware's
// texts and the calibration's group.
#include "console/service_result.h"
#include "diag/diag_internal.h"
#include "events/run_events.h"
#include "functional/reading_plan.h"
#include "link/firmware_query.h"

void print_and_tell_firmware_info() {
  std::uint8_t record[VERSION_RECORD_SIZE];
  if (print_firmware_info(record) == SERVICE_OK) events_bench_firmware(record, VERSION_FIELD_WIDTH);
}

unsigned calibrate_told(CAL_TYPE_ENUM type) {
  RunGroup told("calibration", "calibration", ReadingPlan{nullptr, 0});  // the instrument alone counts them
  return bench_src_calibration(type);
}
