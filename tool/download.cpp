// File download into instrument memory, in pieces of at most 4096 bytes.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "link/usb_link.h"
#include "console/console.h"
#include "progress/progress.h"
#include "tool/download.h"

namespace {

constexpr std::uint32_t PIECE_SIZE = 4096;

struct Failure {
  ServiceResult result;
  const char* message;
};

// One piece at `address`: its command block, then its bytes. SERVICE_OK, or the
// failure and its message.
Failure write_piece(std::uint32_t address, const char* data, std::uint32_t n) {
  UsbCommandBlock usbcb = {USB_CMND_MEMORY_WRITE, address, n};
  std::uint32_t transferred = 0;
  if (pipe_write(write_pipe, &usbcb, sizeof usbcb, &transferred) == 0) {
    return {SERVICE_BLOCK_NOT_WRITTEN, "\n\nError WRITING usbcb for FILE DOWNLOAD"};
  }
  if (pipe_write(write_pipe, data, n, &transferred) == 0) {
    return {SERVICE_WRITE_FAILED, "\n\nError WRITING data for FILE DOWNLOAD"};
  }
  return {SERVICE_OK, nullptr};
}

// Every piece of the file from `start` on; prints nothing, so the progress line shows
// throughout.
Failure write_pieces(std::FILE* input, std::uint32_t start) {
  char pcBuffer[PIECE_SIZE];
  std::uint32_t address = start;
  ProgressQuiet transferring;
  // The end of the file shows only as a short read, so a length that is a multiple of
  // the piece size ends with an empty piece.
  while (std::feof(input) == 0) {
    std::uint32_t n = static_cast<std::uint32_t>(std::fread(pcBuffer, 1, sizeof pcBuffer, input));
    if (std::ferror(input) != 0) {
      return {SERVICE_FILE_NOT_READ, "\nError reading input file, download will not complete."};
    }
    Failure failure = write_piece(address, pcBuffer, n);
    if (failure.result != SERVICE_OK) return failure;
    address += n;
    progress_advance(n);
    progress_tick();
  }
  return {SERVICE_OK, nullptr};
}

// The file's size for the progress line; 0 (unknown) when it has none.
std::int64_t size_of(const char* file) {
  std::error_code error;
  std::uintmax_t size = std::filesystem::file_size(file, error);
  return error ? 0 : static_cast<std::int64_t>(size);
}

}  // namespace

ServiceResult file_download(const char* file, std::uint32_t start) {
  std::FILE* input = std::fopen(file, "rb");
  if (input == nullptr) {
    print_colour(COLOUR_RED, "The input file was not found, please check the path and try again.\n");
    print_colour(COLOUR_RED, "\nError opening input file, please make sure the file is accessible and try again.");
    return SERVICE_FILE_NOT_OPENED;
  }
  const ProgressBlock bytes[] = {{size_of(file), 0.0}};
  Failure failure{};
  {
    ProgressTask progress("download", bytes, bytes[0].count > 0 ? 1 : 0, "bytes");
    failure = write_pieces(input, start);
  }
  if (failure.message != nullptr) print_colour(COLOUR_RED, failure.message);
  ServiceResult result = failure.result;
  if (result == SERVICE_OK) print_colour_str(COLOUR_WHITE, " \nFile \"%s\" has been downloaded.", file);
  if (std::fclose(input) != 0) print_colour(COLOUR_RED, "\nThe input file could not be closed.");
  return result;
}
