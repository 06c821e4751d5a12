// A pipe goes to the back end that owns its device path's form, whichever back end the
// settings pick for listing the boards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "link/usb_link.h"
#include "platform/settings.h"
#include "support/sim_fixture.h"

namespace {

// Board 0's device path as the listing gives it; empty when there is none.
std::string first_board_path() {
  PlatDeviceSet* set = plat_device_set_open(INTERFACE_GUID);
  char path[PIPE_NAME_SIZE] = "";
  bool ok = plat_device_set_enum(set, 0) == PlatEnumResult::found &&
            plat_device_set_path(set, 0, path, sizeof path);
  plat_device_set_close(set);
  return ok ? path : "";
}

TEST(BoardRouting, VirtualBoardOpensByItsPathWithTheSettingUnset) {
  testsupport::SimBench bench;
  std::string board = first_board_path();
  ASSERT_FALSE(board.empty());
  unsetenv(VIRTUAL_BOARDS_VARIABLE);  // listing now asks the real back end

  PlatHandle write = plat_pipe_open((board + PLAT_PIPE_SEPARATOR + "PIPE_0x01").c_str(), true);
  PlatHandle read = plat_pipe_open((board + PLAT_PIPE_SEPARATOR + "PIPE_0x00").c_str(), true);
  ASSERT_TRUE(plat_handle_is_open(write));
  ASSERT_TRUE(plat_handle_is_open(read));
  PlatOverlapped record{plat_event_create(), {}};
  UsbCommandBlock usbcb = {USB_CMND_QUERY_FIRMWARE, USB_CMND_LOOPBACK, 0};
  std::uint32_t moved = 0;
  EXPECT_EQ(plat_pipe_write_overlapped(write, &usbcb, sizeof usbcb, &moved, &record, PIPE_TIMEOUT_MS),
            PlatIoStatus::ok);
  UsbCommandBlock reply{};
  EXPECT_EQ(plat_pipe_read_overlapped(read, &reply, sizeof reply, &moved, &record, PIPE_TIMEOUT_MS),
            PlatIoStatus::ok);
  EXPECT_EQ(moved, sizeof reply);
  EXPECT_EQ(reply.ulCommand, USB_CMND_QUERY_FIRMWARE);
  plat_event_close(record.event);
  plat_pipe_close(read);
  plat_pipe_close(write);
}

}  // namespace
