// The firmware's console program for USBIO_START: a short exchange that shows every
// kind of host I/O a user can see (console output, console input, a host file).
#include "sim/core/host_io.h"

namespace sim {

void console_program(HostLink& link) {
  HostIo io(link);
  io.print("Bench source console\n");
  io.print("Type a line for the instrument: ");
  std::string line;
  io.read(0, 256, line);
  if (line.empty()) {
    io.print("\nNo input received\n");
  } else {
    if (line.back() != '\n') line += '\n';
    io.print("Echo: " + line);
    std::uint32_t log = io.open(CONSOLE_LOG_NAME, HostIo::APPEND_TEXT);
    if (log != 0 && io.write(log, line) == static_cast<std::int32_t>(line.size())) {
      io.print(std::string("Appended to ") + CONSOLE_LOG_NAME + "\n");
    } else {
      io.write(2, std::string("Could not append to ") + CONSOLE_LOG_NAME + "\n");
    }
    if (log != 0) io.close(log);
  }
  io.print("Goodbye\n");
  io.stop();
}

}  // namespace sim
