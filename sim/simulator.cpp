/*
 * Builds the simulated bench in one folder and takes it down again. Starting opens the log,
 * settles the folder, loads a capture if one is to be replayed, then starts the boards with their
 * sockets and last the meter. From then on clients reach the bench through the variables that
 * environment() returns. A replay session, when present, takes over both the boards' firmware and
 * the GPIB side, so no simulated meter is made. Teardown runs in the reverse direction, and the
 * destructor runs it too, which also releases what a failed start left behind.
 */
#include "sim/simulator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "platform/settings.h"
#include "sim/core/instrument.h"
#include "sim/replay/capture_reader.h"
#include "sim/replay/replay_meter.h"

namespace sim {

namespace {

const char* const GPIB_LIBRARY_NAME = "libbenchsim-gpib.so";

// A fresh folder of our own under the system's temporary folder; empty on failure.
std::string make_temporary_folder() {
  std::random_device entropy;
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return {};
  // create_directory returns false without an error when the name already exists, so a clash just
  // draws another number. Only a folder this call itself created is returned.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "benchsim.%08x", static_cast<unsigned>(entropy()));
    std::filesystem::path folder = base / name;
    if (std::filesystem::create_directory(folder, error)) {
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);  // ours alone
      return folder.string();
    }
  }
  return {};
}

#ifdef _WIN32
std::string find_gpib_library() { return find_gpib_dll(); }
#else
// The GPIB library beside the running program (a build tree), in the installation's
// private folder for it (BENCHSIM_GPIB_FOLDER, relative to the program's folder), or in
// ../lib*/; its bare name (found on the library path) when it is in none of them.
std::string find_gpib_library() {
  namespace fs = std::filesystem;
  std::error_code error;
  // The link gives the running program's real path, whatever the working directory or the name it
  // was started by.
  fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return GPIB_LIBRARY_NAME;
  fs::path folder = program.parent_path();
  std::vector<fs::path> candidates = {folder / GPIB_LIBRARY_NAME};
#ifdef BENCHSIM_GPIB_FOLDER
  candidates.push_back(folder / BENCHSIM_GPIB_FOLDER / GPIB_LIBRARY_NAME);
#endif
  // With the program in /usr/bin this lists /usr, so /usr/lib and /usr/lib64 both become
  // candidates. If the folder cannot be read, the loop runs zero times and the earlier candidates
  // still count.
  for (const auto& entry : fs::directory_iterator(folder.parent_path(), error)) {
    if (entry.path().filename().string().rfind("lib", 0) == 0) candidates.push_back(entry.path() / GPIB_LIBRARY_NAME);
  }
  // The order of the candidates is their priority: a library beside the program wins over an
  // installed one.
  for (const fs::path& candidate : candidates) {
    if (fs::exists(candidate, error)) return candidate.lexically_normal().string();
  }
  return GPIB_LIBRARY_NAME;
}
#endif

}  // namespace

Simulator::Simulator(SimOptions options) : options_(std::move(options)) {}

Simulator::~Simulator() { stop(); }

bool Simulator::start() {
  if (!options_.log_path.empty() && !log_.open(options_.log_path)) {
    std::fprintf(stderr, "benchsim: cannot write the log '%s'\n", options_.log_path.c_str());
    return false;
  }
  dir_ = options_.dir;
  if (dir_.empty()) {
    dir_ = make_temporary_folder();
    if (dir_.empty()) {
      std::fputs("benchsim: cannot create a temporary folder\n", stderr);
      return false;
    }
    // Only a folder made here is marked for removal in stop(); one named in the options stays.
    own_dir_ = true;
  } else {
    std::filesystem::create_directories(dir_);
  }
  // Must come before the boards are made, since it can lengthen options_.boards.
  if (!options_.replay_path.empty() && !load_replay()) return false;
  for (std::size_t i = 0; i < options_.boards.size(); ++i) {
    boards_.push_back(std::make_unique<Board>(static_cast<int>(i), options_.boards[i], log_));
  }
  if (replay_) {
    std::vector<Board*> played;
    for (auto& board : boards_) {
      // The firmware is replaced before any board starts. The lambda reaches the session through
      // this, so replay_ has to outlive the boards; stop() clears them while the session still
      // exists.
      board->set_firmware([this](HostLink& link) { replay_->serve_board(link); });
      played.push_back(board.get());
    }
    replay_->attach(played);
  }
  for (auto& board : boards_) {
    board->start();
    if (!sockets_.add(*board, dir_)) {
      std::fprintf(stderr, "benchsim: cannot create the sockets of board %d under %s\n", board->index(),
                   dir_.c_str());
      return false;
    }
  }
  // The meter comes after the boards because its voltage source looks them up in boards_.
  if (!start_meter()) return false;
  gpib_library_ = options_.gpib_library.empty() ? find_gpib_library() : options_.gpib_library;
  started_ = true;
  return true;
}

bool Simulator::load_replay() {
  replay::Capture capture;
  replay::CaptureProblem problem;
  if (!replay::load_capture(options_.replay_path, &capture, &problem)) {
    std::fprintf(stderr, "benchsim: cannot replay '%s': %s\n", options_.replay_path.c_str(), problem.text.c_str());
    return false;
  }
  // The boards the capture names, or as many as asked for when that is more.
  if (options_.boards.size() < static_cast<std::size_t>(capture.board_count)) {
    // With one board asked for and three in the capture, two boards with default settings are
    // added. With four asked for and two in the capture, all four stay.
    options_.boards.resize(static_cast<std::size_t>(capture.board_count));
  }
  // The capture is moved away here, so its board count has to be read before this.
  replay_ = std::make_unique<replay::ReplaySession>(std::move(capture),
                                                    options_.replay_fast ? replay::Pace::fast : replay::Pace::recorded);
  return true;
}

void Simulator::replay_host_ended() {
  if (replay_) replay_->host_ended();
}

bool Simulator::replay_differed() const { return replay_ && replay_->differed(); }

#ifdef _WIN32
bool Simulator::start_replay_meter() {
  std::fputs("benchsim: on this platform a capture is not replayed\n", stderr);
  return false;
}
#else
bool Simulator::start_replay_meter() {
  replay::ReplaySession* session = replay_.get();
  // The callbacks hold a plain pointer to the session. It stays valid because stop() destroys
  // gpib_ and leaves replay_ in place.
  gpib_ = std::make_unique<GpibAdapter>(GpibService{
      [session](const GpibBus::Receive& receive, const GpibBus::Send& send) {
        replay::serve_meter_connection(*session, receive, send);
      },
      [session] { session->stop(); }});
  if (!gpib_->start(dir_ + "/gpib")) {
    std::fprintf(stderr, "benchsim: cannot create the GPIB socket under %s\n", dir_.c_str());
    return false;
  }
  return true;
}
#endif

bool Simulator::start_meter() {
  // In a replay meter_ stays null, so meter() must not be called, and the options for the meter's
  // bus, voltage and fault have no effect.
  if (replay_) return start_replay_meter();
  Meter::VoltageSource source;
  if (options_.meter_voltage) {
    source = [volts = *options_.meter_voltage] { return volts; };
  } else {
    // Evaluated at each call, so a reading follows the board's present output. A jig number
    // without a board reads 0.0: with two boards, jig 2 fails the test and never reaches board(),
    // whose at() would throw.
    source = [this] {
      int jig = options_.jig_board;
      return jig >= 0 && jig < board_count() ? board(jig).instrument().meter_voltage() : 0.0;
    };
  }
  meter_ = std::make_unique<Meter>(std::move(source), log_, options_.meter_fault);
  // The GPIB bus is always there; when the meter is on another bus nobody listens on it.
  Meter* on_gpib = meter_.get();
  if (options_.meter_bus != MeterBus::gpib) {
    gpib_nobody_ = std::make_unique<Meter>(nullptr, log_, MeterFault::absent);
    on_gpib = gpib_nobody_.get();
  }
  gpib_ = std::make_unique<GpibAdapter>(*on_gpib, options_.pace);
#ifdef _WIN32
  if (!gpib_->start(gpib_pipe_name(dir_))) {
    std::fprintf(stderr, "benchsim: cannot create the GPIB pipe %s\n", gpib_pipe_name(dir_).c_str());
    return false;
  }
#else
  if (!gpib_->start(dir_ + "/gpib")) {
    std::fprintf(stderr, "benchsim: cannot create the GPIB socket under %s\n", dir_.c_str());
    return false;
  }
#endif
  return options_.meter_bus == MeterBus::gpib || start_meter_stream();
}

#ifdef _WIN32
bool Simulator::start_meter_stream() {
  std::fputs("benchsim: on this platform the meter is served on the GPIB bus only\n", stderr);
  return false;
}
#else
bool Simulator::start_meter_stream() {
  meter_stream_ = std::make_unique<MeterStreamServer>(*meter_, options_.pace);
  if (options_.meter_bus == MeterBus::tcp && !meter_stream_->start_tcp(options_.meter_port)) {
    std::fprintf(stderr, "benchsim: cannot listen on TCP port %d of 127.0.0.1\n", options_.meter_port);
    return false;
  }
  if (options_.meter_bus == MeterBus::pty && !meter_stream_->start_pty(dir_ + "/usbtmc0")) {
    std::fprintf(stderr, "benchsim: cannot make the meter's pseudo-terminal under %s\n", dir_.c_str());
    return false;
  }
  return true;
}
#endif

// Polls every millisecond and gives no sign of whether the bench settled or the time ran out. The
// readers are checked before the boards, since a board that looks idle may still be handed data by
// a reader that has not finished. A limit of zero checks once without sleeping.
void Simulator::drain(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto settled = [&] {
    if (!sockets_.readers_done()) return false;
    for (auto& board : boards_) {
      if (!board->idle()) return false;
    }
    return true;
  };
  while (!settled() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Simulator::stop() {
  if (replay_) replay_->stop();  // no step waits any more
  // The meter reads the boards: it stops first.
#ifndef _WIN32
  meter_stream_.reset();
#endif
  // The adapter was built on a reference to meter_ or gpib_nobody_, so it goes before both.
  gpib_.reset();
  gpib_nobody_.reset();
  meter_.reset();
  for (auto& board : boards_) board->stop();
  sockets_.stop();
  // The sockets were given references to these boards, so the boards are destroyed only after
  // sockets_.stop().
  boards_.clear();
  if (own_dir_) {
    // The error code keeps a failed removal from throwing, which matters because the destructor
    // comes through here.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    own_dir_ = false;
  }
  started_ = false;
}

#ifdef _WIN32
std::string Simulator::virtual_boards_value() const { return sockets_.device_paths(); }
#else
std::string Simulator::virtual_boards_value() const { return dir_; }
#endif

// Call it after start(): before that the folder is empty and the GPIB variables are left out.
std::map<std::string, std::string> Simulator::environment() const {
  std::map<std::string, std::string> variables = {{VIRTUAL_BOARDS_VARIABLE, virtual_boards_value()}};
  // Clients load the GPIB library by the path named here (Windows: only from there or
  // the system folder); it finds the meter by the variable beside it.
  if (gpib_) {
    if (!gpib_library_.empty()) variables[GPIB_LIBRARY_VARIABLE] = gpib_library_;
#ifdef _WIN32
    variables[simgpib::PIPE_VARIABLE] = gpib_->name();
#else
    variables[simgpib::SOCKET_VARIABLE] = gpib_->path();
#endif
  }
#ifndef _WIN32
  if (meter_stream_) variables[METER_VARIABLE] = meter_stream_->url();
#endif
  return variables;
}

}  // namespace sim
