// What a back end offers the link conformance cases: simulated boards that the public
// link functions reach as that back end's boards, with the environment set to find them.
#pragma once

#include <memory>
#include <string>

namespace conformance {

// The cases whose name starts with this run on a bench without boards alone
// (start_without_boards), so they run on a back end that gives no boards too.
inline constexpr const char* WITHOUT_BOARDS_PREFIX = "NoBoards";

// Simulated boards, served for as long as the object lives.
class LinkBoards {
 public:
  virtual ~LinkBoards() = default;
  virtual std::string log() const = 0;  // every transfer the boards saw, as benchsim logs it
};

enum class UnpluggedCount {
  at_once,           // as soon as it goes
  once_closed,       // once the link has closed its pipes
  not_while_served,  // not while the simulator serves the other boards
};

class LinkBackEnd {
 public:
  virtual ~LinkBackEnd() = default;
  // A short name for test names: letters, digits and underscores.
  virtual const char* name() const = 0;
  // Boards as benchsim's options describe them: "--boards 2", "--ids 3,7", "--fault silent".
  virtual std::unique_ptr<LinkBoards> start(const std::string& options) = 0;
  // A bench on which the link finds no board at all.
  virtual std::unique_ptr<LinkBoards> start_without_boards() = 0;
  // Whether the harness can capture what the link prints on standard output.
  virtual bool captures_stdout() const { return true; }
  // When an unplugged board drops out of count_boards.
  virtual UnpluggedCount unplugged_count() const { return UnpluggedCount::at_once; }
  // Why start() can give no boards (a back end that never lists any), or nullptr when it
  // can. When it cannot, only the cases on a bench without boards run; the others are
  // skipped with this reason.
  virtual const char* gives_no_boards() const { return nullptr; }
};

}  // namespace conformance
