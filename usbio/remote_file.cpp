#include "usbio/remote_file.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "console/console.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "usbio/file_table.h"
#include "usbio/io_service.h"
#include "usbio/service_transfer.h"

namespace {

constexpr std::uint32_t REPLY_FAILED = 0xFFFFFFFFu;  // -1 in the reply's ulParam

// Size of the open-information block's mode word.
constexpr std::uint32_t OPEN_MODE_BYTES = 4;

// Bytes allocated past a request's data: one for the terminator of an open block's
// name, four past a read or write's data (room for a console text's terminator).
constexpr std::uint32_t OPEN_BLOCK_SLACK = 1;
constexpr std::uint32_t DATA_SLACK = 4;

struct OpenMode {
  std::uint32_t word;
  const char* mode;
};

constexpr OpenMode OPEN_MODES[] = {
    {0x4000, "r"},  {0x4002, "r+"}, {0x4109, "a"},  {0x410A, "a+"},
    {0x4301, "w"},  {0x4302, "w+"}, {0x8000, "rb"}, {0x8301, "wb"},
};

const char* open_mode_string(std::uint32_t word) {
  for (const OpenMode& entry : OPEN_MODES) {
    if (entry.word == word) return entry.mode;
  }
  return "r+";
}

std::uint32_t get_word(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The folder below which the instrument may create or write files: the setting, the
// working folder when it is unset or empty; nullptr when the setting lifts the limit.
const char* write_root() {
  const char* root = std::getenv(IO_ROOT_VARIABLE);
  if (root == nullptr || root[0] == '\0') return ".";
  return std::strcmp(root, "/") == 0 ? nullptr : root;
}

// The name as one printable line: bytes outside printable ASCII, quotes and
// backslashes escaped, since the instrument chose them.
std::string printable(const char* name) {
  std::string text;
  for (const char* c = name; *c != '\0'; ++c) {
    auto byte = static_cast<unsigned char>(*c);
    if (byte < 0x20 || byte >= 0x7F || byte == '"' || byte == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      text += escaped;
    } else {
      text += *c;
    }
  }
  return text;
}

// Opens a host file for the instrument, a regular file only (a pipe or a device would
// hold the service). Reads open as named; a mode that writes, appends or creates opens
// only inside write_root(). A refusal is answered as a failed open, with one line on
// standard error, so that standard output stays as it is.
std::FILE* open_host_file(const char* name, const char* mode) {
  bool reads_only = mode[0] == 'r' && std::strchr(mode, '+') == nullptr;
  const char* root = write_root();
  std::FILE* stream = nullptr;
  if (reads_only || root == nullptr) {
    static_cast<void>(plat_open_regular(name, mode, &stream));  // not opened: stream stays null
    return stream;
  }
  if (plat_open_beneath(root, name, mode, &stream) == PlatConfinedOpen::outside) {
    std::string where = std::strcmp(root, ".") == 0 ? std::string("the working folder") : printable(root);
    std::fprintf(stderr, "USBIO: refused to open \"%s\" for writing: outside %s (%s)\n", printable(name).c_str(),
                 where.c_str(), IO_ROOT_VARIABLE);
  }
  return stream;
}

// Opens the file that an open-information block of `length` bytes names. The buffer
// has one byte more than the block, so the name always ends inside it.
std::FILE* open_from_block(std::uint8_t* block, std::uint32_t length) {
  if (length < OPEN_MODE_BYTES) return nullptr;  // not even a whole mode word
  block[length] = '\0';
  const char* name = reinterpret_cast<const char*>(block + OPEN_MODE_BYTES);
  return open_host_file(name, open_mode_string(get_word(block)));
}

// One line of console input, at most count - 1 characters, newline kept. 0 at end of
// input or when it fails.
std::uint32_t read_console_line(std::uint8_t* buffer, std::uint32_t count) {
  if (count < 2) return 0;
  std::uint32_t n = 0;
  while (n < count - 1) {
    int c = std::getc(stdin);
    if (c == EOF) break;
    buffer[n++] = static_cast<std::uint8_t>(c);
    if (c == '\n') break;
  }
  if (std::ferror(stdin)) {
    std::clearerr(stdin);
    return 0;
  }
  return n;
}

}  // namespace

ServiceResult remote_open(std::uint32_t length) {
  ServiceResult result = SERVICE_OK;
  int slot = file_table_find_free();
  if (slot < 0) {
    print_colour(COLOUR_RED, "\n\nMaximum files already open");
    result = SERVICE_NO_FREE_SLOT;
  }
  HeapBuffer block = allocate_request_buffer(length, OPEN_BLOCK_SLACK);
  if (!block.ok()) {
    print_colour(COLOUR_RED, "\n\nError allocating memory for FILE OPEN");
    result = SERVICE_NO_BUFFER;
  } else if (!receive_request_data(block.get(), length)) {
    print_colour(COLOUR_RED, "\n\nError READING INFO for FILE OPEN");
    result = SERVICE_FILE_NOT_OPENED;
  }
  std::uint32_t handle = 0;
  if (result == SERVICE_OK) {
    // A file that does not open is the device's business, not a failure of the service.
    if (std::FILE* stream = open_from_block(block.get(), length)) {
      file_table[slot] = {stream, FILE_IDLE};
      handle = file_table_handle(slot);
    }
  }
  send_reply_block(USBIO_FILE_OPEN_REPLY, handle, 0);
  return result;
}

ServiceResult remote_close(std::uint32_t handle) {
  file_table_close(handle);
  return SERVICE_OK;
}

ServiceResult remote_read(std::uint32_t handle, std::uint32_t count) {
  HeapBuffer buffer = allocate_request_buffer(count, DATA_SLACK);
  if (!buffer.ok()) {
    print_colour(COLOUR_RED, "\n\nError allocating memory for FILE READ");
    return SERVICE_NO_BUFFER;
  }
  std::uint32_t n = 0;
  std::uint32_t param = REPLY_FAILED;
  if (handle == CONSOLE_INPUT) {
    n = read_console_line(buffer.get(), count);
    param = n;
  } else if (std::FILE* stream = file_table_stream(handle)) {
    file_table_prepare(handle, FILE_READING);
    n = static_cast<std::uint32_t>(std::fread(buffer.get(), 1, count, stream));
    param = std::feof(stream) ? 0 : std::ferror(stream) ? REPLY_FAILED : n;
  }
  ServiceResult result = SERVICE_OK;
  if (!send_reply_block(USBIO_FILE_READ_REPLY, param, n)) {
    print_colour(COLOUR_RED, "\n\nError WRITING usbcb for FILE READ");
    result = SERVICE_BLOCK_NOT_WRITTEN;
  } else if (n != 0 && !send_reply_data(buffer.get(), n)) {
    print_colour(COLOUR_RED, "\n\nError WRITING data for FILE READ");
    result = SERVICE_WRITE_FAILED;
  }
  return result;
}

ServiceResult remote_write(std::uint32_t handle, std::uint32_t count) {
  HeapBuffer buffer = allocate_request_buffer(count, DATA_SLACK);
  if (!buffer.ok()) {
    print_colour(COLOUR_RED, "\n\nError allocating memory for FILE WRITE");
    return SERVICE_NO_BUFFER;
  }
  ServiceResult result = SERVICE_OK;
  bool received = receive_request_data(buffer.get(), count);
  if (!received) {
    print_colour(COLOUR_RED, "\n\nError READING data for FILE WRITE");
    result = SERVICE_READ_FAILED;
  }
  std::uint32_t param = REPLY_FAILED;
  std::uint32_t length = 0;
  if (received && (handle == CONSOLE_OUTPUT || handle == CONSOLE_ERROR)) {
    buffer.get()[count] = '\0';  // the text ends at its first zero byte, at the latest here
    unsigned colour = handle == CONSOLE_OUTPUT ? COLOUR_GREEN : COLOUR_RED;
    print_colour(colour, "<SRC> ");
    print_colour(colour, reinterpret_cast<const char*>(buffer.get()));
    param = length = count;
  } else if (std::FILE* stream = received ? file_table_stream(handle) : nullptr) {
    file_table_prepare(handle, FILE_WRITING);
    length = static_cast<std::uint32_t>(std::fwrite(buffer.get(), 1, count, stream));
    param = std::ferror(stream) ? REPLY_FAILED : length;
  }
  if (!send_reply_block(USBIO_FILE_WRITE_REPLY, param, length)) {
    print_colour(COLOUR_RED, "\n\nError WRITING usbcb for FILE WRITE");
    result = SERVICE_BLOCK_NOT_WRITTEN;
  }
  return result;
}

ServiceResult remote_seek(std::uint32_t handle, std::uint32_t offset, std::uint32_t code) {
  std::uint32_t param = REPLY_FAILED;
  std::uint32_t position = 0;
  if (std::FILE* stream = file_table_stream(handle)) {
    int origin = code == USBIO_FILE_SEEK_SET ? SEEK_SET : code == USBIO_FILE_SEEK_CUR ? SEEK_CUR : SEEK_END;
    long distance = static_cast<std::int32_t>(offset);
    if (std::fseek(stream, distance, origin) == 0) {
      long now = std::ftell(stream);
      if (now >= 0) {
        param = 0;
        position = static_cast<std::uint32_t>(now);
      }
    }
    file_table_prepare(handle, FILE_IDLE);
  }
  if (!send_reply_block(USBIO_FILE_SEEK_REPLY, param, position)) {
    print_colour(COLOUR_RED, "\n\nError WRITING usbcb for FILE SEEK");
    return SERVICE_BLOCK_NOT_WRITTEN;
  }
  return SERVICE_OK;
}
