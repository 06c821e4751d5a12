#include "sim/adapters/usbfs_boards.h"

// <linux/usbdevice_fs.h> needs the ioctl macros first.
#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace sim {

struct UsbfsTestbed {
  UMockdevTestbed* bed = nullptr;
};

namespace {

// Device descriptor, then the configuration: one vendor-specific interface with an
// interrupt IN endpoint (which a host must pass over) and the bulk IN and OUT pair.
std::vector<std::uint8_t> descriptors(std::uint16_t vendor, std::uint16_t product) {
  const std::uint8_t packet_low = UsbfsBoards::PACKET_SIZE & 0xFF;
  const std::uint8_t packet_high = UsbfsBoards::PACKET_SIZE >> 8;
  return {
      18, 1, 0x00, 0x02, 0xFF, 0x00, 0x00, 64,  // USB 2.0, vendor class, 64-byte control packets
      static_cast<std::uint8_t>(vendor), static_cast<std::uint8_t>(vendor >> 8),
      static_cast<std::uint8_t>(product), static_cast<std::uint8_t>(product >> 8),
      0x00, 0x01, 0, 0, 0, 1,                   // device 1.00, no strings, one configuration
      9, 2, 39, 0, 1, 1, 0, 0x80, 50,           // 39 bytes in all, one interface, bus powered
      9, 4, 0, 0, 3, 0xFF, 0x00, 0x00, 0,       // interface 0 with three endpoints
      7, 5, 0x83, 3, 64, 0, 10,                 // interrupt IN
      7, 5, UsbfsBoards::IN_ENDPOINT, 2, packet_low, packet_high, 0,
      7, 5, UsbfsBoards::OUT_ENDPOINT, 2, packet_low, packet_high, 0,
  };
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char digits[3];
  for (std::uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

}  // namespace

// One board behind one usbfs node. umockdev calls the ioctl handler on its own worker
// thread; the pump thread moves the firmware's IN transfers into the device's queue.
class UsbfsBoard {
 public:
  UsbfsBoard(Board& board, UMockdevTestbed* bed, std::string syspath, std::string devnode)
      : board_(board), bed_(bed), syspath_(std::move(syspath)), devnode_(std::move(devnode)) {}
  ~UsbfsBoard() { stop(); }

  bool attach() {
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect_after(handler_, "handle-ioctl", G_CALLBACK(on_ioctl), this);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(bed_, devnode_.c_str(), handler_, &error)) {
      std::fprintf(stderr, "usbfs: cannot serve %s: %s\n", devnode_.c_str(), error ? error->message : "?");
      if (error) g_error_free(error);
      return false;
    }
    attached_ = true;
    return true;
  }

  void start_pump() {
    pump_ = std::thread([this] { pump(); });
  }

  void stop() {
    if (pump_.joinable()) pump_.join();
    if (attached_) umockdev_testbed_detach_ioctl(bed_, devnode_.c_str(), nullptr);
    attached_ = false;
    if (handler_ != nullptr) g_object_unref(handler_);
    handler_ = nullptr;
    std::lock_guard lock(mutex_);
    for (Urb& urb : pending_in_) release(urb);
    for (Urb& urb : done_) release(urb);
    pending_in_.clear();
    done_.clear();
  }

 private:
  struct Urb {
    UMockdevIoctlData* urb = nullptr;
    UMockdevIoctlData* buffer = nullptr;  // nullptr for a zero-length transfer
    std::size_t length = 0;
    int status = 0;
    std::size_t actual = 0;
  };

  static void release(Urb& urb) {
    if (urb.buffer != nullptr) umockdev_ioctl_data_unref(urb.buffer);
    if (urb.urb != nullptr) umockdev_ioctl_data_unref(urb.urb);
    urb.buffer = urb.urb = nullptr;
  }

  void pump() {
    Frame frame;
    while (board_.next_in(frame)) {
      std::lock_guard lock(mutex_);
      frames_.push_back(std::move(frame));
    }
    if (board_.unplugged()) {
      // Unplugged: the device leaves the bus as far as enumeration goes.
      umockdev_testbed_uevent(bed_, syspath_.c_str(), "remove");
      umockdev_testbed_remove_device(bed_, syspath_.c_str());
      removed_ = true;
    }
  }

  // A transfer fails as "device gone" only once the device has left the bus, so that a
  // host which sees it gone and lists the bus again never finds it there still.
  bool gone() const { return removed_; }

  static gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return static_cast<UsbfsBoard*>(self)->handle(client);
  }

  gboolean handle(UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    switch (umockdev_ioctl_client_get_request(client)) {
      case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(std::uint32_t), nullptr);
        if (caps == nullptr) return complete(client, -1, EFAULT);
        std::uint32_t value = USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                              USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        std::memcpy(caps->data, &value, sizeof value);
        umockdev_ioctl_data_unref(caps);
        return complete(client, 0, 0);
      }
      case USBDEVFS_CLAIMINTERFACE:
      case USBDEVFS_RELEASEINTERFACE:
      case USBDEVFS_DISCONNECT_CLAIM:
      case USBDEVFS_SETINTERFACE:
      case USBDEVFS_CLEAR_HALT:
      case USBDEVFS_RESETEP:
      case USBDEVFS_RESET:
        return gone() ? complete(client, -1, ENODEV) : complete(client, 0, 0);
      case USBDEVFS_SUBMITURB: return submit(client, arg);
      case USBDEVFS_REAPURB:
      case USBDEVFS_REAPURBNDELAY: return reap(client, arg);
      case USBDEVFS_DISCARDURB: return discard(client, arg);
      default: return complete(client, -1, ENOTTY);
    }
  }

  static gboolean complete(UMockdevIoctlClient* client, long result, int error) {
    umockdev_ioctl_client_complete(client, result, error);
    return TRUE;
  }

  gboolean submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    if (gone()) return complete(client, -1, ENODEV);
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    if (data == nullptr) return complete(client, -1, EFAULT);
    const auto* urb = reinterpret_cast<const usbdevfs_urb*>(data->data);
    bool in = urb->endpoint == UsbfsBoards::IN_ENDPOINT;
    if (urb->type != USBDEVFS_URB_TYPE_BULK || (!in && urb->endpoint != UsbfsBoards::OUT_ENDPOINT) ||
        urb->buffer_length < 0) {
      umockdev_ioctl_data_unref(data);
      return complete(client, -1, EINVAL);
    }
    Urb record{data, nullptr, static_cast<std::size_t>(urb->buffer_length)};
    if (record.length > 0) {
      record.buffer = umockdev_ioctl_data_resolve(data, offsetof(usbdevfs_urb, buffer), record.length, nullptr);
      if (record.buffer == nullptr) {
        release(record);
        return complete(client, -1, EFAULT);
      }
    }
    std::lock_guard lock(mutex_);
    if (in) {
      pending_in_.push_back(record);
    } else {
      // The board takes every OUT transfer at once, as one frame.
      Frame frame(record.buffer != nullptr ? record.buffer->data : nullptr,
                  record.buffer != nullptr ? record.buffer->data + record.length : nullptr);
      board_.host_sent(std::move(frame));
      record.actual = record.length;
      done_.push_back(record);
    }
    return complete(client, 0, 0);
  }

  // Gives the pending IN transfers the queued data. A transfer ends with the end of an
  // IN frame or when its buffer is full; a frame running past a buffer that is not a
  // whole number of packets overflows it, as on the wire.
  void fill_in() {
    while (!pending_in_.empty()) {
      if (!gone() && frames_.empty()) return;
      Urb urb = pending_in_.front();
      pending_in_.pop_front();
      if (gone()) {
        urb.status = -ENODEV;
        done_.push_back(urb);
        continue;
      }
      Frame& frame = frames_.front();
      std::size_t left = frame.size() - frame_offset_;
      std::size_t take = left;
      std::size_t consumed = left;
      if (left > urb.length) {
        take = urb.length - urb.length % UsbfsBoards::PACKET_SIZE;
        consumed = take;
        if (take != urb.length) {
          urb.status = -EOVERFLOW;
          consumed = std::min(left, take + UsbfsBoards::PACKET_SIZE);  // the packet that did not fit is lost
        }
      }
      if (take > 0) std::memcpy(urb.buffer->data, frame.data() + frame_offset_, take);
      urb.actual = take;
      frame_offset_ += consumed;
      if (frame_offset_ >= frame.size()) {
        frames_.pop_front();
        frame_offset_ = 0;
      }
      done_.push_back(urb);
    }
  }

  gboolean reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    Urb urb;
    {
      std::lock_guard lock(mutex_);
      fill_in();
      if (!done_.empty()) {
        urb = done_.front();
        done_.pop_front();
      }
    }
    if (urb.urb == nullptr) {
      if (gone()) return complete(client, -1, ENODEV);
      // libusb polls again at once: without a pause it would spin a core.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return complete(client, -1, EAGAIN);
    }
    auto* fields = reinterpret_cast<usbdevfs_urb*>(urb.urb->data);
    fields->status = urb.status;
    fields->actual_length = static_cast<int>(urb.actual);
    UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    if (slot == nullptr) {
      release(urb);
      return complete(client, -1, EFAULT);
    }
    umockdev_ioctl_data_set_ptr(slot, 0, urb.urb);
    umockdev_ioctl_data_unref(slot);
    release(urb);
    return complete(client, 0, 0);
  }

  gboolean discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    gulong address = 0;
    std::memcpy(&address, arg->data, std::min<std::size_t>(sizeof address, static_cast<std::size_t>(arg->data_len)));
    std::lock_guard lock(mutex_);
    for (auto it = pending_in_.begin(); it != pending_in_.end(); ++it) {
      if (it->urb->client_addr != address) continue;
      Urb urb = *it;
      pending_in_.erase(it);
      urb.status = -ENOENT;
      urb.actual = 0;
      done_.push_back(urb);
      return complete(client, 0, 0);
    }
    return complete(client, -1, EINVAL);
  }

  Board& board_;
  UMockdevTestbed* bed_;
  std::string syspath_;
  std::string devnode_;
  UMockdevIoctlBase* handler_ = nullptr;
  bool attached_ = false;
  std::thread pump_;
  std::atomic<bool> removed_{false};
  std::mutex mutex_;
  std::deque<Frame> frames_;  // IN transfers the firmware queued
  std::size_t frame_offset_ = 0;
  std::deque<Urb> pending_in_;  // submitted IN transfers waiting for data
  std::deque<Urb> done_;        // transfers ready to be reaped
};

UsbfsBoards::UsbfsBoards() : testbed_(std::make_unique<UsbfsTestbed>()) {
  // Without umockdev's preload library the bed would be files nobody looks at.
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload != nullptr && std::strstr(preload, "umockdev") != nullptr) testbed_->bed = umockdev_testbed_new();
}

UsbfsBoards::~UsbfsBoards() {
  stop();
  if (testbed_->bed != nullptr) g_object_unref(testbed_->bed);
}

bool UsbfsBoards::ready() const { return testbed_->bed != nullptr; }

bool UsbfsBoards::add(Board& board, std::uint16_t vendor, std::uint16_t product, int port) {
  if (!ready() || port < 1 || port > 127 || next_address_ > 127) return false;
  int address = next_address_++;
  char devnode[64];
  std::snprintf(devnode, sizeof devnode, "/dev/bus/usb/001/%03d", address);
  std::string syspath = "/sys/devices/usb1/1-" + std::to_string(port);
  auto adapter = std::make_unique<UsbfsBoard>(board, testbed_->bed, syspath, devnode);
  // The node must answer before the device appears, so that an early open works.
  if (!adapter->attach()) return false;
  char record[2048];
  std::snprintf(record, sizeof record,
                "P: /devices/usb1/1-%d\n"
                "N: bus/usb/001/%03d\n"
                "E: SUBSYSTEM=usb\n"
                "E: DEVTYPE=usb_device\n"
                "E: DRIVER=usb\n"
                "E: BUSNUM=001\n"
                "E: DEVNUM=%03d\n"
                "E: DEVNAME=%s\n"
                "A: busnum=1\\n\n"
                "A: devnum=%d\\n\n"
                "A: bConfigurationValue=1\\n\n"
                "A: idVendor=%04x\\n\n"
                "A: idProduct=%04x\\n\n"
                "A: speed=480\\n\n"
                "H: descriptors=%s\n",
                port, address, address, devnode, address, vendor, product, hex(descriptors(vendor, product)).c_str());
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed_->bed, record, &error)) {
    std::fprintf(stderr, "usbfs: cannot add board %d: %s\n", board.index(), error ? error->message : "?");
    if (error) g_error_free(error);
    return false;
  }
  adapter->start_pump();
  boards_.push_back(std::move(adapter));
  return true;
}

void UsbfsBoards::stop() { boards_.clear(); }

}  // namespace sim
