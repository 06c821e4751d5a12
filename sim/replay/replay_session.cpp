/*
 * Walks through the capture with one index, next_, which the connections' threads and the player
 * thread share under mutex_. A host step is compared with the step at next_; if it matches,
 * host_step_done sets the time anchor, moves on, plays the boards' steps that are due and wakes
 * the waiting threads. A step not yet due is left to the player. attach has to come before
 * serve_board, because it fills boards_ and starts the player. Once stopped_ is set the waits end
 * and no further board step is played.
 */
#include "sim/replay/replay_session.h"

#include <algorithm>
#include <cstdio>

#include "sim/replay/match_rules.h"
#include "trace/usbmon.h"

namespace sim::replay {

namespace {

// How long a step that came by one connection waits for the capture's next step to come
// by another: far longer than a connection takes to be read, far shorter than a host's
// time-out.
constexpr std::chrono::milliseconds ORDER_GRACE{2000};
// After a read that timed out in the capture the next answer on that board waits until
// the host's read has timed out here too: its captured wait and this margin.
constexpr std::chrono::milliseconds TIME_OUT_MARGIN{500};

// An empty transfer that ended with OK or SHORT is not a time-out but an answer of no bytes, which
// is still sent.
bool timed_out(const Step& step) { return step.data.empty() && step.status != USB_STATUS_OK && step.status != USB_STATUS_SHORT; }

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace

ReplaySession::ReplaySession(Capture capture, Pace pace) : capture_(std::move(capture)), pace_(pace) {}

ReplaySession::~ReplaySession() {
  stop();
  // There is no thread to join when attach was never called.
  if (player_.joinable()) player_.join();
}

void ReplaySession::attach(std::vector<Board*> boards) {
  {
    std::lock_guard lock(mutex_);
    boards_.assign(boards.size(), {});
    for (std::size_t i = 0; i < boards.size(); ++i) boards_[i].board = boards[i];
  }
  // Started only after boards_ is filled, since the player looks up board states at once.
  player_ = std::thread([this] { play(); });
}

void ReplaySession::serve_board(HostLink& link) {
  const int board = link.board().index();
  Frame frame;
  // Waits for a transfer without the mutex, so that the other connections and the player can go on
  // meanwhile.
  while (link.receive(frame)) {
    std::unique_lock lock(mutex_);
    if (!judge_out(lock, board, frame)) return;
  }
}

bool ReplaySession::serve_meter(const simgpib::Request& request, const std::string& payload, simgpib::Reply* reply,
                                std::string* data) {
  std::unique_lock lock(mutex_);
  return judge_meter(lock, request, payload, reply, data);
}

bool ReplaySession::differed() const {
  std::lock_guard lock(mutex_);
  return differed_;
}

void ReplaySession::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
  player_wake_.notify_all();
}

void ReplaySession::host_ended() {
  std::unique_lock lock(mutex_);
  // Set before the wait, so that a thread in wait_for_other gives up: no other host step will
  // come.
  host_ended_ = true;
  changed_.notify_all();
  // Lets the boards' own steps at the end of the capture pass first; only a host step that is left
  // counts as a difference.
  if (!wait_for_host_step(lock)) return;
  if (next_ < capture_.steps.size()) {
    const Step& step = capture_.steps[next_];
    differ({step.packet, where(step), describe_step(step), "nothing more: it ended", nullptr});
  }
}

// ---------------------------------------------------------------------------------

bool ReplaySession::judge_out(std::unique_lock<std::mutex>& lock, int board, const Bytes& frame) {
  BoardState& state = boards_[static_cast<std::size_t>(board)];
  // Built only when a difference is reported, and always before note_out, while the context still
  // describes this frame.
  auto host = [&] { return "bulk OUT to board " + std::to_string(board) + ": " + describe_out(state.context, frame); };
  for (;;) {
    if (!wait_for_host_step(lock)) return false;
    if (next_ == capture_.steps.size()) {
      differ({0, "", "nothing more", host(), nullptr});
      return false;
    }
    const Step& step = capture_.steps[next_];
    if (step.kind == StepKind::usb_out && step.board == board) {
      // The rule depends on what the context expects, so it is looked up before note_out changes
      // that. Without a rule the bytes have to be equal.
      const MatchRule* rule = rule_for(state.context);
      if (rule != nullptr ? !rule->matches(step.data, frame) : !std::ranges::equal(step.data, frame)) {
        differ({step.packet, where(step), describe_step(step), host(), rule ? rule->name : nullptr});
        return false;
      }
      // Kept before note_out, which may already end the loopback; play_in needs both packets to
      // form the echo. The host's packet is copied because the caller receives the next one into
      // the same frame.
      if (state.context.expect == Expect::loopback) {
        state.loopback_captured = step.data;
        state.loopback_host = frame;
      }
      note_out(state.context, frame);
      host_step_done(step);
      return true;
    }
    // A meter call comes only once the host's earlier transfers were sent; another
    // board's transfer may still be on its way.
    if (step.kind == StepKind::meter || !wait_for_other(lock)) {
      // wait_for_other also fails when the replay was stopped, which is no difference of its own.
      if (!stopped_) differ({step.packet, where(step), describe_step(step), host(), nullptr});
      return false;
    }
  }
}

bool ReplaySession::judge_meter(std::unique_lock<std::mutex>& lock, const simgpib::Request& request,
                                const std::string& payload, simgpib::Reply* reply, std::string* data) {
  // Taken before any wait, so that time spent waiting for another connection counts towards the
  // call's recorded duration.
  const Clock::time_point arrived = Clock::now();
  auto host = [&] { return "the meter: " + describe_meter_request(request, payload); };
  for (;;) {
    if (!wait_for_host_step(lock)) return false;
    if (next_ == capture_.steps.size()) {
      differ({0, "", "nothing more", host(), nullptr});
      return false;
    }
    const Step& step = capture_.steps[next_];
    if (step.kind == StepKind::meter) {
      // Each line compares arguments only for the call that has them; ibclr has to agree in the
      // call alone. A captured read of more than MAX_PAYLOAD bytes matches a request for exactly
      // MAX_PAYLOAD.
      const bool same = step.call == request.op &&
                        (step.call != simgpib::OP_OPEN || std::equal(step.arguments, step.arguments + 6, request.args)) &&
                        (step.call != simgpib::OP_WRITE || std::ranges::equal(step.data, bytes_of(payload))) &&
                        (step.call != simgpib::OP_READ ||
                         std::min<std::int64_t>(step.arguments[1], simgpib::MAX_PAYLOAD) == request.args[0]) &&
                        (step.call != simgpib::OP_ONLINE || step.arguments[1] == request.args[0]);
      if (!same) {
        differ({step.packet, where(step), describe_step(step), host(), nullptr});
        return false;
      }
      *reply = {step.ibsta, step.iberr, step.ibcntl, 0, 0};
      data->assign(step.data.begin(), step.data.end());
      // Only a read returns data; for a write the captured data is what the host sent.
      if (step.call != simgpib::OP_READ) data->clear();
      if (pace_ == Pace::recorded) {
        const auto took = std::chrono::microseconds(step.finished_us - step.started_us);
        // The wait gives up the mutex, and next_ stays on this step until it is over. A call
        // captured from 1000000 to 1250000 us is answered 250 ms after it arrived.
        changed_.wait_until(lock, arrived + took, [&] { return stopped_; });
      }
      host_step_done(step);
      return !stopped_;
    }
    if (!wait_for_other(lock)) {
      if (!stopped_) differ({step.packet, where(step), describe_step(step), host(), nullptr});
      return false;
    }
  }
}

bool ReplaySession::wait_for_other(std::unique_lock<std::mutex>& lock) {
  // Remembers the step so that only real progress gives true; the caller then has to look at next_
  // afresh.
  const std::size_t waiting_at = next_;
  return changed_.wait_for(lock, ORDER_GRACE, [&] { return stopped_ || host_ended_ || next_ != waiting_at; }) &&
         !stopped_ && next_ != waiting_at;
}

void ReplaySession::host_step_done(const Step& step) {
  // The anchor has to be set before play_due, which reckons the due times of the following answers
  // from it.
  anchor_us_ = step.finished_us;
  anchor_ = Clock::now();
  for (BoardState& state : boards_) state.quiet_until = {};  // the host has gone on: its reads ended
  ++next_;
  play_due();
  changed_.notify_all();
}

bool ReplaySession::boards_step(const Step& step) const {
  // A call that the GPIB library failed itself (EDVR: no descriptor, no driver) never
  // reached the bus, and does not here either.
  if (step.kind == StepKind::meter) return (step.ibsta & simgpib::ERR) != 0 && step.iberr == simgpib::EDVR;
  // A host cannot send to a board that is gone, so the OUT steps the capture still has for it are
  // passed over like the boards' own.
  return step.kind == StepKind::usb_in || step.status == USB_STATUS_DEVICE_GONE ||
         boards_[static_cast<std::size_t>(step.board)].gone;
}

bool ReplaySession::wait_for_host_step(std::unique_lock<std::mutex>& lock) {
  // The end of the capture also ends the wait with true, so callers have to test for it before
  // they read a step.
  changed_.wait(lock, [&] { return stopped_ || next_ == capture_.steps.size() || !boards_step(capture_.steps[next_]); });
  return !stopped_;
}

// The player waits for the boards' steps that were not yet due when the host's step
// before them was judged (the thread that judged it plays the rest at once).
void ReplaySession::play() {
  std::unique_lock lock(mutex_);
  for (;;) {
    player_wake_.wait(lock, [&] { return stopped_ || (next_ < capture_.steps.size() && boards_step(capture_.steps[next_])); });
    if (stopped_) return;
    Clock::time_point due{};
    if (play_next(&due)) {
      play_due();
      changed_.notify_all();
    } else if (due != Clock::time_point{}) {
      // Only a stop cuts this sleep short; after it the loop tries the same step again.
      player_wake_.wait_until(lock, due, [&] { return stopped_; });
    }
  }
}

void ReplaySession::play_due() {
  Clock::time_point due{};
  while (play_next(&due)) {
  }
  if (due != Clock::time_point{}) player_wake_.notify_one();
}

bool ReplaySession::play_next(Clock::time_point* due) {
  if (stopped_ || next_ == capture_.steps.size() || !boards_step(capture_.steps[next_])) return false;
  const Step& step = capture_.steps[next_];
  if (step.kind != StepKind::meter) {
    BoardState& state = boards_[static_cast<std::size_t>(step.board)];
    // Done before the answer is considered, so that nothing is sent for this step or for later
    // ones of the same board.
    if (step.status == USB_STATUS_DEVICE_GONE) unplug(state);
    if (!state.gone && step.kind == StepKind::usb_in && !play_in(state, step, due)) return false;
  }
  // Reached only when the step was played or passed over; one that is not due stays next.
  ++next_;
  return true;
}

// False, with the time it is due, when it is not due yet.
bool ReplaySession::play_in(BoardState& state, const Step& step, Clock::time_point* due) {
  if (timed_out(step)) {
    // Nothing is sent, and the step counts as played at once; it is the next answer that waits, or
    // it would reach the read that has to time out. A captured wait of 1000000 us holds it back
    // for 1.5 s.
    state.quiet_until = Clock::now() + std::chrono::microseconds(step.finished_us - step.started_us) + TIME_OUT_MARGIN;
    return true;
  }
  // A zero time point means that there is nothing to wait for, as in fast pace without a time-out
  // before.
  Clock::time_point at = state.quiet_until;
  if (pace_ == Pace::recorded) at = std::max(at, paced(step.finished_us));
  if (at != Clock::time_point{} && Clock::now() < at) {
    *due = at;
    return false;
  }
  // An echo the capture holds as its packet was is the host's packet; a damaged one keeps its damage.
  const bool plain_echo = !state.loopback_host.empty() && std::ranges::equal(state.loopback_captured, step.data);
  if (state.loopback_host.empty() || plain_echo) {
    const ByteView answer = plain_echo ? ByteView(state.loopback_host) : step.data;
    note_in(state.context, answer);
    HostLink(*state.board).send(answer.data(), answer.size(), false);
    // Cleared after one answer, so that a later IN transfer is not taken for the echo of the same
    // packet.
    state.loopback_host.clear();
    return true;
  }
  const Bytes echo = echo_for_host(state.loopback_captured, state.loopback_host, step.data);
  state.loopback_host.clear();
  note_in(state.context, echo);
  HostLink(*state.board).send(echo.data(), echo.size(), false);
  return true;
}

void ReplaySession::unplug(BoardState& state) {
  if (state.gone) return;
  state.gone = true;
  state.board->unplug();
}

void ReplaySession::differ(Difference difference) {
  // Only the first difference is reported; what fails afterwards is a result of the stop.
  if (stopped_) return;
  differed_ = true;
  stopped_ = true;
  std::fputs(difference_text(difference).c_str(), stderr);
  std::fflush(stderr);
  for (BoardState& state : boards_) unplug(state);
  changed_.notify_all();
  player_wake_.notify_all();
}

std::string ReplaySession::where(const Step& step) const {
  if (step.kind == StepKind::meter) return "the meter";
  return "board " + std::to_string(step.board) + (step.kind == StepKind::usb_out ? ", bulk OUT" : ", bulk IN");
}

std::string ReplaySession::describe_step(const Step& step) const {
  if (step.kind == StepKind::meter) return "the meter: " + describe_meter_step(step);
  // Right only while the step is still next, because the context then says what it is. Callers
  // pass host steps, so what is not a meter call is an OUT transfer.
  const BoardContext& context = boards_[static_cast<std::size_t>(step.board)].context;
  return "bulk OUT to board " + std::to_string(step.board) + ": " + describe_out(context, step.data);
}

ReplaySession::Clock::time_point ReplaySession::paced(std::uint64_t capture_us) const {
  // Before the first host step the anchor is the zero time point, so there is no wait. Later, with
  // an anchor of 2000000 us, an answer captured at 2003500 us is due 3.5 ms after the host's step
  // was accepted here.
  if (anchor_us_ == 0 || capture_us <= anchor_us_) return anchor_;
  return anchor_ + std::chrono::microseconds(capture_us - anchor_us_);
}

}  // namespace sim::replay
