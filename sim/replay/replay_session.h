// A replay: the boards and the meter play the instrument side of a capture while the
// host runs. Each OUT transfer and meter call of the host is judged against the capture's
// next step; the IN transfers that follow are played as captured (answers, time-outs, a
// board gone). The first difference is reported on standard error at once, and the
// boards are then unplugged and the meter goes away, so that the host ends.
//
// The host is one thread, so its steps come in the capture's order; they reach the
// simulator by several connections, though, so a step that arrives while the capture's
// next step is one on another connection waits a moment for that one to be read first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/core/board.h"
#include "sim/gpib/gpib_protocol.h"
#include "sim/replay/capture.h"
#include "sim/replay/difference_report.h"
#include "sim/replay/protocol_view.h"

namespace sim::replay {

// recorded: the answers keep the capture's times after the host's steps; fast: at once.
enum class Pace : std::uint8_t { recorded, fast };

class ReplaySession {
 public:
  ReplaySession(Capture capture, Pace pace);
  ~ReplaySession();
  ReplaySession(const ReplaySession&) = delete;
  ReplaySession& operator=(const ReplaySession&) = delete;
  // The boards the capture's transfers go to, by index, before the host starts: the
  // boards' steps are played from then on.
  void attach(std::vector<Board*> boards);
  // A board's firmware: judges the host's OUT transfers until the replay or board ends.
  void serve_board(HostLink& link);
  // One request of the host to the meter: false ends its connection.
  bool serve_meter(const simgpib::Request& request, const std::string& payload, simgpib::Reply* reply,
                   std::string* data);
  // The host has ended: a step of its that the capture still holds is a difference.
  void host_ended();
  void stop();
  bool differed() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct BoardState {
    Board* board = nullptr;
    BoardContext context;
    bool gone = false;
    Clock::time_point quiet_until{};  // a read of the host's that is to time out
    ByteView loopback_captured;  // the last loopback packet, as captured and as the host sent it
    Bytes loopback_host;
  };

  bool judge_out(std::unique_lock<std::mutex>& lock, int board, const Bytes& frame);
  bool judge_meter(std::unique_lock<std::mutex>& lock, const simgpib::Request& request, const std::string& payload,
                   simgpib::Reply* reply, std::string* data);
  // Waits a moment for the capture's next step to be taken by another connection; false
  // when it was not.
  bool wait_for_other(std::unique_lock<std::mutex>& lock);
  // The player's thread: plays the steps that are the boards' own as they come next.
  void play();
  bool boards_step(const Step& step) const;
  // Waits while the next step is the boards' own; false once stopped.
  bool wait_for_host_step(std::unique_lock<std::mutex>& lock);
  // Plays the boards' steps that are due, up to the host's next step.
  void play_due();
  // Plays the next step when it is the boards' own and due; false when it is not (with,
  // when it is the boards' but not due yet, the time it will be).
  bool play_next(Clock::time_point* due);
  bool play_in(BoardState& state, const Step& step, Clock::time_point* due);
  void host_step_done(const Step& step);
  void unplug(BoardState& state);
  void differ(Difference difference);
  std::string describe_step(const Step& step) const;
  std::string where(const Step& step) const;
  Clock::time_point paced(std::uint64_t capture_us) const;

  Capture capture_;
  Pace pace_;
  std::vector<BoardState> boards_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;      // the capture's next step changed, or the replay stopped
  std::condition_variable player_wake_;  // a step of the boards' is left for the player
  std::size_t next_ = 0;  // the capture's next step
  bool stopped_ = false;
  bool differed_ = false;
  bool host_ended_ = false;
  // The last host step's time in the capture and here, from which recorded pace counts.
  std::uint64_t anchor_us_ = 0;
  Clock::time_point anchor_{};
  std::thread player_;
};

}  // namespace sim::replay
