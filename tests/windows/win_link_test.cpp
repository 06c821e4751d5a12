// The device link on Windows through named-pipe boards: the virtual boards' back end.
#include <memory>
#include <string>

#include "platform/settings.h"
#include "win_link_boards.h"

namespace {

// The variable names a pipe that no board serves.
class NoPipeBoards : public conformance::LinkBoards {
 public:
  NoPipeBoards() { wincheck::set_variable(VIRTUAL_BOARDS_VARIABLE, "\\\\.\\pipe\\benchsource-none\\board0"); }
  ~NoPipeBoards() override { wincheck::set_variable(VIRTUAL_BOARDS_VARIABLE, ""); }
  std::string log() const override { return {}; }
};

class PipeBackEnd : public conformance::LinkBackEnd {
 public:
  const char* name() const override { return "named_pipes"; }
  std::unique_ptr<conformance::LinkBoards> start(const std::string& options) override {
    return std::make_unique<wincheck::PipeBoards>(options);
  }
  std::unique_ptr<conformance::LinkBoards> start_without_boards() override {
    return std::make_unique<NoPipeBoards>();
  }
  // The simulator's named pipes outlive an unplugged board's connections, and the link
  // counts a board whose pipe names exist.
  conformance::UnpluggedCount unplugged_count() const override {
    return conformance::UnpluggedCount::not_while_served;
  }
  // StdoutCapture removes its file while it still has it open, which Windows refuses.
  bool captures_stdout() const override { return false; }
};

}  // namespace

namespace conformance {
LinkBackEnd& back_end() {
  static PipeBackEnd pipes;
  return pipes;
}
}  // namespace conformance
