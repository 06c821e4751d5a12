// USB boards through libusb-1.0. A board is a device whose vendor:product id is listed
// (BENCHSOURCE_USB_IDS, else the built-in list); its read pipe is the first bulk IN
// endpoint of interface 0, its write pipe the first bulk OUT endpoint. Both pipes of a
// board share one claimed device handle.
//
// Device paths are "usb:BUS-PORT.PORT..." (the kernel's name for the place the board
// is plugged in), or "usb:BUS:ADDRESS" when the port is unknown; boards are listed in
// order of bus and port, which does not change when a board is replugged into the
// same port. Opening a board right after it was listed takes no second listing.
#include <libusb.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/board_path_list.h"
#include "platform/posix/board_backends.h"
#include "platform/posix/stderr_hint.h"
#include "platform/posix/usb_ids.h"

namespace {

// Room for the tail of an IN transfer that is not a whole number of packets: the board
// may send up to a packet boundary, and whatever lies past the requested length is
// kept for the next read.
constexpr std::uint32_t IN_BUFFER_SIZE = 64 * 1024;
constexpr std::uint32_t FALLBACK_PACKET_SIZE = 512;
constexpr int MAX_PORT_DEPTH = 7;
constexpr char PATH_PREFIX[] = "usb:";

struct UsbDevice {
  std::string path;
  libusb_device_handle* handle = nullptr;
  unsigned char in_endpoint = 0;
  unsigned char out_endpoint = 0;
  std::uint32_t in_packet = FALLBACK_PACKET_SIZE;
  int users = 0;      // open pipes
  bool gone = false;  // unplugged: every later transfer fails at once
  std::unique_ptr<unsigned char[]> in_buffer;  // allocated once per open
  std::uint32_t in_capacity = 0;
  std::uint32_t kept_offset = 0;  // bytes of a longer IN transfer kept for the next read
  std::uint32_t kept_length = 0;
};

struct UsbPipe : BoardPipe {
  UsbDevice* device = nullptr;
};

UsbDevice* device_of(BoardPipe* pipe) { return static_cast<UsbPipe*>(pipe)->device; }

// One libusb context for the process while anything uses it: a listing in progress or
// kept, or an open board. It is let go when the last user is done, so that a later listing sees
// the bus afresh.
std::mutex state_mutex;
libusb_context* context = nullptr;
int context_users = 0;
std::vector<UsbDevice*> open_devices;

// 0, or libusb's error code when it cannot start.
int acquire_context() {
  if (context == nullptr) {
    int result = libusb_init(&context);
    if (result != 0) {
      context = nullptr;
      return result;
    }
  }
  ++context_users;
  return 0;
}

void release_context() {
  if (--context_users == 0) {
    libusb_exit(context);
    context = nullptr;
  }
}

// Why libusb failed, for the user: its error's name and text, and for an access error
// what gives access.
std::atomic_flag start_hint_given;
std::atomic_flag list_hint_given;
std::atomic_flag open_hint_given;
std::atomic_flag claim_hint_given;

constexpr const char* ACCESS_ADVICE =
    "; install 60-benchsource.rules in /usr/lib/udev/rules.d (the benchsource-tools package does), join "
    "the plugdev group (usermod -aG plugdev USER, then log in again) and replug the board or run udevadm "
    "trigger";

void hint_failure(std::atomic_flag& given, const char* what, const std::string& path, int error) {
  print_hint_once(given, "%s%s: %s (%s)%s", what, path.c_str(), libusb_error_name(error), libusb_strerror(error),
                  error == LIBUSB_ERROR_ACCESS ? ACCESS_ADVICE : "");
}

bool is_board(libusb_device* device, const std::vector<UsbId>& ids) {
  libusb_device_descriptor descriptor{};
  if (libusb_get_device_descriptor(device, &descriptor) != 0) return false;
  return std::any_of(ids.begin(), ids.end(), [&](const UsbId& id) {
    return id.vendor == descriptor.idVendor && id.product == descriptor.idProduct;
  });
}

struct Place {
  std::uint8_t bus;
  std::vector<std::uint8_t> ports;
  std::uint8_t address;
  bool operator<(const Place& other) const {
    if (bus != other.bus) return bus < other.bus;
    if (ports != other.ports) return ports < other.ports;
    return address < other.address;
  }
};

Place place_of(libusb_device* device) {
  std::uint8_t ports[MAX_PORT_DEPTH];
  int depth = libusb_get_port_numbers(device, ports, MAX_PORT_DEPTH);
  Place place{libusb_get_bus_number(device), {}, libusb_get_device_address(device)};
  if (depth > 0) place.ports.assign(ports, ports + depth);
  return place;
}

std::string path_of(const Place& place) {
  std::string path = PATH_PREFIX + std::to_string(place.bus);
  if (place.ports.empty()) return path + ":" + std::to_string(place.address);
  for (std::size_t i = 0; i < place.ports.size(); ++i) path += (i == 0 ? "-" : ".") + std::to_string(place.ports[i]);
  return path;
}

// The present boards in bus and port order, each with its path. The caller holds the
// context and unreferences the devices.
struct Found {
  Place place;
  std::string path;
  libusb_device* device;
};

bool find_boards(std::vector<Found>& found) {
  libusb_device** list = nullptr;
  ssize_t count = libusb_get_device_list(context, &list);
  if (count < 0) {
    hint_failure(list_hint_given, "libusb cannot list the USB devices", "", static_cast<int>(count));
    return false;
  }
  std::vector<UsbId> ids = usb_board_ids();
  for (ssize_t i = 0; i < count; ++i) {
    if (!is_board(list[i], ids)) continue;
    Place place = place_of(list[i]);
    found.push_back({place, path_of(place), libusb_ref_device(list[i])});
  }
  libusb_free_device_list(list, 1);
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.place < b.place; });
  return true;
}

void unref_all(std::vector<Found>& found) {
  for (Found& board : found) libusb_unref_device(board.device);
  found.clear();
}

// The boards of the latest listing, with a hold on the context while there are any:
// a pipe open right after the listing finds its board here. The next pipe open or
// listing lets them go (state_mutex guards them).
std::vector<Found> latest;

void forget_latest() {
  if (latest.empty()) return;
  unref_all(latest);
  release_context();
}

bool list_boards(std::vector<std::string>& paths) {
  std::lock_guard lock(state_mutex);
  forget_latest();  // so that a listing with nothing else open sees the bus afresh
  if (int error = acquire_context(); error != 0) {
    // A machine without a USB file system has no USB boards; anything else is a failure.
    if (access("/dev/bus/usb", F_OK) != 0 && errno == ENOENT) return true;
    hint_failure(start_hint_given, "libusb cannot start", "", error);
    return false;
  }
  bool ok = find_boards(latest);
  for (const Found& board : latest) paths.push_back(board.path);
  if (latest.empty()) release_context();
  return ok;
}

PlatDeviceSet* open_set(const PlatGuid&) { return path_list_open(list_boards); }

bool owns_usb_path(const char* name) { return std::strncmp(name, PATH_PREFIX, sizeof PATH_PREFIX - 1) == 0; }

// The first bulk IN and OUT endpoints of interface 0 of the active configuration.
bool find_endpoints(libusb_device* device, UsbDevice& board) {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0) return false;
  for (int i = 0; i < config->bNumInterfaces; ++i) {
    const libusb_interface& interface = config->interface[i];
    if (interface.num_altsetting < 1 || interface.altsetting[0].bInterfaceNumber != 0) continue;
    const libusb_interface_descriptor& setting = interface.altsetting[0];
    for (int e = 0; e < setting.bNumEndpoints; ++e) {
      const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
      if ((endpoint.bmAttributes & 3) != LIBUSB_TRANSFER_TYPE_BULK) continue;
      if ((endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0) {
        if (board.in_endpoint == 0) {
          board.in_endpoint = endpoint.bEndpointAddress;
          std::uint32_t packet = endpoint.wMaxPacketSize & 0x7FF;
          if (packet != 0) board.in_packet = packet;
        }
      } else if (board.out_endpoint == 0) {
        board.out_endpoint = endpoint.bEndpointAddress;
      }
    }
    break;
  }
  libusb_free_config_descriptor(config);
  return board.in_endpoint != 0 && board.out_endpoint != 0;
}

libusb_device* device_at(const std::vector<Found>& found, const std::string& path) {
  libusb_device* device = nullptr;
  for (const Found& candidate : found) {
    if (candidate.path == path) device = candidate.device;
  }
  return device == nullptr ? nullptr : libusb_ref_device(device);
}

// The board at `path`, referenced: from the latest listing, else from a listing of its
// own; nullptr when it is not there.
libusb_device* find_device(const std::string& path) {
  if (libusb_device* device = device_at(latest, path)) return device;
  std::vector<Found> found;
  libusb_device* device = find_boards(found) ? device_at(found, path) : nullptr;
  unref_all(found);
  return device;
}

// Opens and claims the board at `path`; nullptr when it is not there or cannot be had.
UsbDevice* open_device(const std::string& path) {
  libusb_device* device = find_device(path);
  if (device == nullptr) return nullptr;
  auto board = std::make_unique<UsbDevice>();
  board->path = path;
  int opened = find_endpoints(device, *board) ? libusb_open(device, &board->handle) : LIBUSB_ERROR_NOT_FOUND;
  libusb_unref_device(device);
  if (opened != 0) {
    if (opened != LIBUSB_ERROR_NOT_FOUND) hint_failure(open_hint_given, "cannot open the USB board ", path, opened);
    return nullptr;
  }
  libusb_set_auto_detach_kernel_driver(board->handle, 1);
  if (int claimed = libusb_claim_interface(board->handle, 0); claimed != 0) {
    hint_failure(claim_hint_given, "cannot claim the USB board ", path, claimed);
    libusb_close(board->handle);
    return nullptr;
  }
  board->in_capacity = IN_BUFFER_SIZE - IN_BUFFER_SIZE % board->in_packet;
  if (board->in_capacity == 0) board->in_capacity = board->in_packet;
  board->in_buffer.reset(new (std::nothrow) unsigned char[board->in_capacity]);
  if (!board->in_buffer) {
    libusb_release_interface(board->handle, 0);
    libusb_close(board->handle);
    return nullptr;
  }
  return board.release();
}

// Drops one pipe's hold on the device (state_mutex held); the last one lets it go.
void release_device(UsbDevice* device) {
  if (--device->users > 0) return;
  libusb_release_interface(device->handle, 0);
  libusb_close(device->handle);
  open_devices.erase(std::find(open_devices.begin(), open_devices.end(), device));
  delete device;
  release_context();
}

// The board at `path` as the other pipe opened it, else opened now (state_mutex held);
// nullptr when it cannot be had.
UsbDevice* device_for(const std::string& path) {
  UsbDevice* device = nullptr;
  for (UsbDevice* open : open_devices) {
    if (open->path == path && !open->gone) device = open;
  }
  if (device != nullptr) return device;
  if (acquire_context() != 0) return nullptr;
  device = open_device(path);
  if (device == nullptr) {
    release_context();
    return nullptr;
  }
  open_devices.push_back(device);
  return device;
}

// A pipe's name is the board's path, "/" and PIPE_0x00 (read) or PIPE_0x01 (write).
BoardPipe* usb_open(const char* name, bool) {
  const char* slash = std::strrchr(name, '/');
  if (slash == nullptr || (std::strcmp(slash + 1, "PIPE_0x00") != 0 && std::strcmp(slash + 1, "PIPE_0x01") != 0)) {
    return nullptr;
  }
  std::string path(name, static_cast<std::size_t>(slash - name));
  std::lock_guard lock(state_mutex);
  UsbDevice* device = device_for(path);
  forget_latest();
  if (device == nullptr) return nullptr;
  auto* pipe = new (std::nothrow) UsbPipe;
  ++device->users;
  if (pipe == nullptr) {
    release_device(device);
    return nullptr;
  }
  pipe->device = device;
  return pipe;
}

void usb_close(BoardPipe* pipe) {
  std::lock_guard lock(state_mutex);
  UsbDevice* device = device_of(pipe);
  delete static_cast<UsbPipe*>(pipe);
  release_device(device);
}

PlatIoStatus status_of(int result, UsbDevice* device) {
  switch (result) {
    case 0: return PlatIoStatus::ok;
    case LIBUSB_ERROR_TIMEOUT: return PlatIoStatus::timed_out;
    case LIBUSB_ERROR_NO_DEVICE: device->gone = true; return PlatIoStatus::device_gone;
    default: return PlatIoStatus::failed;
  }
}

// libusb waits without limit for a time-out of 0, so a time-out of 0 asks for 1 ms; a
// timed-out transfer has been cancelled and reaped by libusb before it returns.
unsigned int libusb_timeout(std::uint32_t timeout_ms) {
  return timeout_ms == PLAT_WAIT_INFINITE ? 0u : std::max(timeout_ms, 1u);
}

// What is left of `timeout_ms` since `start`: PLAT_WAIT_INFINITE without a limit, 0
// when it has run out.
std::uint32_t timeout_left(std::uint32_t timeout_ms, std::chrono::steady_clock::time_point start) {
  if (timeout_ms == PLAT_WAIT_INFINITE) return PLAT_WAIT_INFINITE;
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return spent.count() >= timeout_ms ? 0 : timeout_ms - static_cast<std::uint32_t>(spent.count());
}

PlatIoStatus bulk(UsbDevice* device, unsigned char endpoint, unsigned char* buffer, std::uint32_t length,
                  std::uint32_t* transferred, std::uint32_t timeout_ms) {
  int actual = 0;
  int result = libusb_bulk_transfer(device->handle, endpoint, buffer, static_cast<int>(length), &actual,
                                    libusb_timeout(timeout_ms));
  *transferred = actual > 0 ? static_cast<std::uint32_t>(actual) : 0;
  return status_of(result, device);
}

PlatIoStatus usb_write(BoardPipe* pipe, const void* buffer, std::uint32_t length, std::uint32_t* transferred,
                       PlatOverlapped*, std::uint32_t timeout_ms) {
  UsbDevice* device = device_of(pipe);
  *transferred = 0;
  if (device->gone) return PlatIoStatus::device_gone;
  if (length > INT32_MAX) return PlatIoStatus::failed;
  // libusb takes a mutable buffer for both directions; an OUT transfer only reads it.
  return bulk(device, device->out_endpoint, static_cast<unsigned char*>(const_cast<void*>(buffer)), length,
              transferred, timeout_ms);
}

// One IN transfer of up to `aligned` bytes (a whole number of packets) into the
// device's buffer; hands the first `length` bytes to the caller and keeps the rest.
PlatIoStatus read_through_buffer(UsbDevice* device, unsigned char* buffer, std::uint32_t length,
                                 std::uint32_t aligned, std::uint32_t* transferred, std::uint32_t timeout_ms) {
  std::uint32_t got = 0;
  PlatIoStatus status =
      bulk(device, device->in_endpoint, device->in_buffer.get(), aligned, &got, timeout_ms);
  std::uint32_t take = std::min(got, length);
  std::memcpy(buffer, device->in_buffer.get(), take);
  device->kept_offset = take;
  device->kept_length = got - take;
  *transferred = take;
  return status;
}

PlatIoStatus usb_read(BoardPipe* pipe, void* out, std::uint32_t length, std::uint32_t* transferred,
                      PlatOverlapped*, std::uint32_t timeout_ms) {
  UsbDevice* device = device_of(pipe);
  auto* buffer = static_cast<unsigned char*>(out);
  *transferred = 0;
  if (device->gone) return PlatIoStatus::device_gone;
  if (length > INT32_MAX) return PlatIoStatus::failed;
  if (device->kept_length > 0) {
    std::uint32_t take = std::min(length, device->kept_length);
    std::memcpy(buffer, device->in_buffer.get() + device->kept_offset, take);
    device->kept_offset += take;
    device->kept_length -= take;
    *transferred = take;
    return PlatIoStatus::ok;
  }
  std::uint32_t packet = device->in_packet;
  // A whole number of packets cannot overflow: the board's further data stay queued.
  if (length > 0 && length % packet == 0) {
    return bulk(device, device->in_endpoint, buffer, length, transferred, timeout_ms);
  }
  std::uint32_t aligned = (length / packet + 1) * packet;
  if (aligned <= device->in_capacity) {
    return read_through_buffer(device, buffer, length, aligned, transferred, timeout_ms);
  }
  // Too long for the buffer: the whole packets straight into the caller's buffer, then
  // the last part through the buffer, in what is left of the one time-out: a board that
  // sends the packets and then stalls fails the read in time.
  std::uint32_t head = length - length % packet;
  auto start = std::chrono::steady_clock::now();
  PlatIoStatus status = bulk(device, device->in_endpoint, buffer, head, transferred, timeout_ms);
  if (status != PlatIoStatus::ok || *transferred < head) return status;
  std::uint32_t left = timeout_left(timeout_ms, start);
  if (left == 0) return PlatIoStatus::timed_out;
  std::uint32_t tail = 0;
  status = read_through_buffer(device, buffer + head, length - head, packet, &tail, left);
  *transferred = head + tail;
  return status;
}

// libusb has cancelled a timed-out transfer before reporting it: nothing is left.
void usb_cancel(BoardPipe*) {}

}  // namespace

const BoardBackend libusb_board_backend = {
    .name = "libusb",
    .source = BoardSource::real,
    .owns = owns_usb_path,
    .set_open = open_set,
    .set_close = path_list_close,
    .set_enum = path_list_enum,
    .set_path_size = path_list_path_size,
    .set_path = path_list_path,
    .pipe_open = usb_open,
    .pipe_close = usb_close,
    .pipe_write = usb_write,
    .pipe_read = usb_read,
    .pipe_cancel = usb_cancel,
};
