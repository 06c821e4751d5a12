// benchtool -v prints the version record's texts as the board sent them, but for their
// control characters, which it shows as \xHH: they are the board's bytes, and must not
// drive the terminal or break the report's lines. The board is a scripted one behind the
// virtual-board sockets, for it sends texts that no simulated fault gives.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/frame_socket.h"
#include "support/process.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t FIRMWARE_VERSION = 1;
constexpr std::uint32_t QUERY_FIRMWARE = 2;

// One board answering the firmware query (everything supported) and sending `record`
// for the version request; it serves until it is destroyed.
class ScriptedBoard {
 public:
  explicit ScriptedBoard(std::string record) : record_(std::move(record)) {
    folder_ = fs::temp_directory_path() / ("version_text." + std::to_string(getpid()));
    fs::create_directories(folder_ / "board0");
    in_listener_ = listen_unix((folder_ / "board0" / "PIPE_0x00").c_str());
    out_listener_ = listen_unix((folder_ / "board0" / "PIPE_0x01").c_str());
    EXPECT_GE(in_listener_, 0);
    EXPECT_GE(out_listener_, 0);
    EXPECT_EQ(pipe(wake_), 0);
    server_ = std::thread([this] { serve(); });
  }
  ~ScriptedBoard() {
    EXPECT_EQ(write(wake_[1], "x", 1), 1);
    server_.join();
    for (int fd : {in_listener_, out_listener_, wake_[0], wake_[1], in_}) close(fd);
    for (int fd : outs_) close(fd);
    fs::remove_all(folder_);
  }
  std::string folder() const { return folder_.string(); }

 private:
  void serve() {
    for (;;) {
      std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {in_listener_, POLLIN, 0}, {out_listener_, POLLIN, 0}};
      for (int fd : outs_) fds.push_back({fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) return;
      if (fds[1].revents != 0) {
        if (in_ >= 0) close(in_);
        in_ = accept(in_listener_, nullptr, nullptr);  // the newest IN connection gets the replies
      }
      if (fds[2].revents != 0) outs_.push_back(accept(out_listener_, nullptr, nullptr));
      for (std::size_t i = 3; i < fds.size(); ++i) {
        if (fds[i].revents != 0 && !answer(fds[i].fd)) {
          close(fds[i].fd);
          std::erase(outs_, fds[i].fd);
        }
      }
    }
  }

  // Reads one frame from the host and answers it; false once the host has gone.
  bool answer(int fd) {
    unsigned char header[FRAME_COUNT_SIZE];
    if (recv(fd, header, sizeof header, MSG_WAITALL) != static_cast<ssize_t>(sizeof header)) return false;
    std::vector<unsigned char> frame(decode_frame_count(header));
    if (!frame.empty() && recv(fd, frame.data(), frame.size(), MSG_WAITALL) != static_cast<ssize_t>(frame.size())) {
      return false;
    }
    std::uint32_t block[3] = {};
    if (frame.size() != sizeof block) return true;
    std::memcpy(block, frame.data(), sizeof block);
    if (block[0] == QUERY_FIRMWARE) {
      std::uint32_t reply[3] = {QUERY_FIRMWARE, 1, 0};
      send_whole_frame(in_, reply, sizeof reply);
    } else if (block[0] == FIRMWARE_VERSION) {
      send_whole_frame(in_, record_.data(), static_cast<std::uint32_t>(record_.size()));
    }
    return true;
  }

  std::string record_;
  fs::path folder_;
  int in_listener_ = -1;
  int out_listener_ = -1;
  int wake_[2] = {-1, -1};
  int in_ = -1;
  std::vector<int> outs_;
  std::thread server_;
};

// The 160-byte record of five 32-byte fields (build date, build time, firmware,
// target, application); a field of 32 bytes has no terminator.
std::string version_record(const std::array<std::string, 5>& fields) {
  std::string record;
  for (const std::string& field : fields) record += (field + std::string(32, '\0')).substr(0, 32);
  return record;
}

TEST(ToolVersionText, ControlCharactersOfTheBoardsTextsAreShownAndEveryOtherByteKept) {
  std::string full = "ADSP\x1b" + std::string(27, 'x');  // 32 bytes, no terminator
  ScriptedBoard board(version_record({"Dec\x1b[2J 22\x07", "17:54\r\n00\t", "1.0\x01\x7f \xff\xfe \xc2\xb5",
                                      full, "Bench <&> $5 \\x1b"}));
  testsupport::ProcessResult result =
      testsupport::run_process({BENCHTOOL_PATH, "-v"}, "", {{"BENCHSOURCE_VIRTUAL_BOARDS", board.folder()}});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output,
            "\nFirmware version: 1.0\\x01\\x7f \xff\xfe \xc2\xb5\n"
            "Build date:       Dec\\x1b[2J 22\\x07\n"
            "Build time:       17:54\\x0d\\x0a00\\x09\n"
            "Target processor: ADSP\\x1b" + std::string(27, 'x') + "\n"
            "Application name: Bench <&> $5 \\x1b\n\n");
}

}  // namespace
