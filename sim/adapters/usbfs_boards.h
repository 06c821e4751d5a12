// Serves boards as USB devices in a umockdev test bed: each board becomes a device in
// the bed's sysfs with a usbfs node whose bulk endpoints reach the board's firmware, so
// that libusb talks to the board as to real hardware. The process must run under
// umockdev-wrapper (umockdev's preload library), and a libusb context must be made
// after the boards are added.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/core/board.h"

namespace sim {

class UsbfsBoard;
struct UsbfsTestbed;

class UsbfsBoards {
 public:
  // The endpoints every simulated board offers on interface 0 (after an interrupt IN
  // endpoint, which a host must pass over).
  static constexpr std::uint8_t IN_ENDPOINT = 0x81;
  static constexpr std::uint8_t OUT_ENDPOINT = 0x02;
  static constexpr std::uint16_t PACKET_SIZE = 512;

  UsbfsBoards();
  ~UsbfsBoards();
  UsbfsBoards(const UsbfsBoards&) = delete;
  UsbfsBoards& operator=(const UsbfsBoards&) = delete;

  // False when the process does not run under umockdev.
  bool ready() const;
  // Plugs the board into port `port` of bus 1 with the given ids; false on failure.
  // Device addresses are handed out in the order of the calls.
  bool add(Board& board, std::uint16_t vendor, std::uint16_t product, int port);
  // Takes the boards away; stop the boards first, so their IN queues end.
  void stop();

 private:
  std::unique_ptr<UsbfsTestbed> testbed_;
  std::vector<std::unique_ptr<UsbfsBoard>> boards_;
  int next_address_ = 2;
};

}  // namespace sim
