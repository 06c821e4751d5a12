// The device link on Windows through the driver's path: the simulator's boards
// registered as devices of the interface class, listed by SetupAPI and opened by device
// path with the virtual-boards variable unset. Run in a Wine prefix of its own
// (setupapi_link_test.sh): the devices are seen by every program of the prefix.
#include <memory>
#include <string>

#include "platform/settings.h"
#include "registered_boards.h"
#include "win_link_boards.h"

namespace {

class RegisteredPipeBoards : public wincheck::PipeBoards {
 public:
  explicit RegisteredPipeBoards(const std::string& options)
      : PipeBoards(options), registered_(bench().simulator().environment()[VIRTUAL_BOARDS_VARIABLE]) {
    CHECK(registered_.ok());
    wincheck::set_variable(VIRTUAL_BOARDS_VARIABLE, "");  // the bench puts it back as it was
  }

 private:
  wincheck::RegisteredBoards registered_;  // after the boards, and removed before them
};

// No device registered, and no variable: SetupAPI lists nothing.
class NoBoards : public conformance::LinkBoards {
 public:
  std::string log() const override { return {}; }
};

class SetupApiBackEnd : public conformance::LinkBackEnd {
 public:
  const char* name() const override { return "setupapi"; }
  std::unique_ptr<conformance::LinkBoards> start(const std::string& options) override {
    return std::make_unique<RegisteredPipeBoards>(options);
  }
  std::unique_ptr<conformance::LinkBoards> start_without_boards() override { return std::make_unique<NoBoards>(); }
  // An unplugged board's device stays registered while the simulator serves its pipes.
  conformance::UnpluggedCount unplugged_count() const override {
    return conformance::UnpluggedCount::not_while_served;
  }
  // StdoutCapture removes its file while it still has it open, which Windows refuses.
  bool captures_stdout() const override { return false; }
};

}  // namespace

namespace conformance {
LinkBackEnd& back_end() {
  static SetupApiBackEnd driver;
  return driver;
}
}  // namespace conformance
