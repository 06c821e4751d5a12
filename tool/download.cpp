// File download into instrument memory, in pieces of at most 4096 bytes.
#include <cstdio>

#include "link/usb_link.h"
#include "console/console.h"
#include "tool/download.h"

namespace {

constexpr std::uint32_t PIECE_SIZE = 4096;

}  // namespace

ServiceResult file_download(const char* file, std::uint32_t start) {
  std::FILE* input = std::fopen(file, "rb");
  if (input == nullptr) {
    print_colour(COLOUR_RED, "The input file was not found, please check the path and try again.\n");
    print_colour(COLOUR_RED, "\nError opening input file, please make sure the file is accessible and try again.");
    return SERVICE_FILE_NOT_OPENED;
  }
  char pcBuffer[PIECE_SIZE];
  std::uint32_t address = start;
  ServiceResult result = SERVICE_OK;
  // The end of the file shows only as a short read, so a length that is a multiple of
  // the piece size ends with an empty piece.
  while (std::feof(input) == 0) {
    std::uint32_t n = static_cast<std::uint32_t>(std::fread(pcBuffer, 1, sizeof pcBuffer, input));
    if (std::ferror(input) != 0) {
      print_colour(COLOUR_RED, "\nError reading input file, download will not complete.");
      result = SERVICE_FILE_NOT_READ;
      break;
    }
    UsbCommandBlock usbcb = {USB_CMND_MEMORY_WRITE, address, n};
    std::uint32_t transferred = 0;
    if (pipe_write(write_pipe, &usbcb, sizeof usbcb, &transferred) == 0) {
      print_colour(COLOUR_RED, "\n\nError WRITING usbcb for FILE DOWNLOAD");
      result = SERVICE_BLOCK_NOT_WRITTEN;
      break;
    }
    if (pipe_write(write_pipe, pcBuffer, n, &transferred) == 0) {
      print_colour(COLOUR_RED, "\n\nError WRITING data for FILE DOWNLOAD");
      result = SERVICE_WRITE_FAILED;
      break;
    }
    address += n;
  }
  if (result == SERVICE_OK) print_colour_str(COLOUR_WHITE, " \nFile \"%s\" has been downloaded.", file);
  if (std::fclose(input) != 0) print_colour(COLOUR_RED, "\nThe input file could not be closed.");
  return result;
}
