// Opening the instrument with a given ID among the attached boards, and closing it.
#include "link/firmware_query.h"
#include "link/usb_link.h"
#include "source/source_internal.h"

namespace {

constexpr int MIN_ID = 0;
constexpr int MAX_ID = 15;
constexpr std::int32_t NO_ID = 99;  // what a board that sends nothing reports

void close_pipe(PlatHandle& pipe) {
  if (plat_handle_is_open(pipe)) plat_pipe_close(pipe);
  pipe = PLAT_INVALID_HANDLE;  // never closed twice
}

// Asks the open board for its instrument ID; true when it matches.
bool board_has_id(std::int32_t id) {
  if (query_firmware(USB_CMND_BENCH_SOURCE) == 0) return false;
  UsbCommandBlock usbcb = {USB_CMND_BENCH_SOURCE, KVS_CMND_READ_ID, sizeof(std::int32_t)};
  std::uint32_t moved = 0;
  if (pipe_write(write_pipe, &usbcb, sizeof usbcb, &moved) == 0) return false;
  std::int32_t bench_src_id = NO_ID;
  if (pipe_read(read_pipe, &bench_src_id, sizeof bench_src_id, &moved) == 0) return false;
  return moved == sizeof bench_src_id && bench_src_id == id;
}

}  // namespace

extern "C" unsigned long bench_src_init(int id) {
  if (id < MIN_ID || id > MAX_ID) {
    bench_src_print_error(BNCH_SRC_ERR_INVALID_ID_REQUEST);
    return BNCH_SRC_ERR_INVALID_ID_REQUEST;
  }
  // A board opened before (by an earlier init or a benchtool switch) is let go first:
  // its pipes would otherwise stay open, unreachable, for the life of the process.
  close_pipe(read_pipe);
  close_pipe(write_pipe);
  device_count = count_boards(INTERFACE_GUID);
  if (device_count < 0) device_count = 0;  // a failed enumeration finds no board
  bool found = false;
  for (device_number = 0; device_number < static_cast<std::uint32_t>(device_count); ++device_number) {
    if (open_board(true) != 0 && board_has_id(id)) {
      found = true;
      break;
    }
    close_pipe(read_pipe);
    close_pipe(write_pipe);
  }
  if (!found) {
    bench_src_print_error(BNCH_SRC_ERR_INIT_FAILED);
    return BNCH_SRC_ERR_INIT_FAILED;
  }

  last_offset_voltage = 0.0;
  last_range = OUTPUT_SE_10V;
  last_output_voltage = 0.0;
  bench_src_configure(KVS_HW_BANDWIDTH_HIGH);
  bench_src_configure(KVS_HW_ADC_GAIN_LOW);
  bench_src_configure(KVS_HW_CONNECT_CAL);
  bench_src_output_offset_voltage(0.0);
  bench_src_output_voltage(OUTPUT_SE_10V, 0.0);
  return BNCH_SRC_ERR_NONE;
}

extern "C" unsigned long bench_src_close(void) {
  std::uint32_t result = BNCH_SRC_ERR_INVALID_READ_HANDLE;
  if (plat_handle_is_open(read_pipe)) result = BNCH_SRC_ERR_NONE;
  close_pipe(read_pipe);
  if (!plat_handle_is_open(write_pipe)) result = BNCH_SRC_ERR_INVALID_WRITE_HANDLE;
  close_pipe(write_pipe);
  if (result != BNCH_SRC_ERR_NONE) bench_src_print_error(result);
  return result;
}
