// KVS_CMND_ENABLE_STDIO switches to serviced mode even when its block cannot be written:
// here the board has been unplugged, so the service that follows ends at once.
#include <gtest/gtest.h>

#include "source/source_internal.h"
#include "source_support.h"
#include "support/capture.h"

using testsupport::SimBench;
using testsupport::StdoutCapture;

TEST(StdioOnAGoneBoard, WriteFailsAndServicedModeIsSetAllTheSame) {
  SimBench bench("--fault unplug-after=1");
  device_count = count_boards(INTERFACE_GUID);
  device_number = 0;
  ASSERT_EQ(open_board(true), 1);
  // The first transfer unplugs the board; the read that follows sees it gone.
  std::uint32_t code = KVS_HW_ATTEN_1_00;
  bench_src_command(KVS_CMND_CONFIG_CONTROL, &code);
  UsbCommandBlock usbcb{};
  std::uint32_t moved = 0;
  EXPECT_EQ(pipe_read(read_pipe, &usbcb, sizeof usbcb, &moved), 0);
  ASSERT_TRUE(link_device_gone());
  ASSERT_FALSE(host_io_enabled);

  StdoutCapture capture;
  EXPECT_EQ(bench_src_command(KVS_CMND_ENABLE_STDIO, nullptr), 0);
  EXPECT_TRUE(host_io_enabled);
  EXPECT_EQ(bench_src_command(KVS_CMND_CONFIG_CONTROL, &code), 0);  // serviced from now on
  EXPECT_EQ(capture.finish(),
            "Enabling STDIO with Client\n\n\nError READING usbcb for USBIO: device removed"
            "KVS_CMND_CONFIG_CONTROL Failed, no follow on write\n\n\nError READING usbcb for USBIO: device removed");
  StdoutCapture quiet;
  bench_src_close();
}
