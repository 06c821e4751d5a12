#include "sim/simulator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "platform/settings.h"
#include "sim/core/instrument.h"

namespace sim {

namespace {

const char* const USAGE =
    "usage: benchsim [OPTIONS] -- COMMAND [ARGS...]   run COMMAND against the simulator\n"
    "       benchsim [OPTIONS]                        serve until stopped\n"
    "options:\n"
    "  --boards N            number of boards (default 1)\n"
    "  --ids ID,ID,...       instrument IDs of the boards in order (default 0 each)\n"
    "  --jig BOARD           board the meter's test jig is wired to (default 0)\n"
    "  --fault [B:]NAME[=V]  inject a fault into board B (default 0); repeatable\n"
    "  --pace                wait the meter's integration time and trigger delay\n"
    "  --meter-voltage V     the meter reads V volts instead of the test jig's output\n"
    "  --meter-fault NAME    absent (no meter on the bus), timeout (it never answers),\n"
    "                        garbage (it answers malformed text)\n"
#ifdef _WIN32
    "  --gpib-library FOLDER the folder of the GPIB-32.DLL clients load (default: the one\n"
    "                        beside benchsim or in the folder above)\n"
#else
    "  --gpib-library PATH   the GPIB library clients load (default: libbenchsim-gpib.so\n"
    "                        beside benchsim or in ../lib*/)\n"
#endif
    "  --log FILE            log every transfer and meter exchange to FILE\n"
    "  --dir DIR             serve from DIR instead of a fresh temporary folder\n"
    "faults of a board:\n"
    "  silent, short-reply, zero-reply, stop-after=N, unplug-after=N, corrupt-loopback=N,\n"
    "  unsupported=CODE,..., full-version, no-id, uncalibrated, step-skip[=N],\n"
    "  major-stuck-bit[=N], minor-gain[=E], offset-dac-gain[=E], attenuator-tolerance[=C],\n"
    "  adc-low-gain[=E], adc-high-gain[=E]\n";

bool parse_number(const char* text, long* value) {
  char* end = nullptr;
  *value = std::strtol(text, &end, 0);
  return end != text && *end == '\0';
}

const char* const GPIB_LIBRARY_NAME = "libbenchsim-gpib.so";

// A fresh folder of our own under the system's temporary folder; empty on failure.
std::string make_temporary_folder() {
  std::random_device entropy;
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return {};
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
std::string find_gpib_library() { return find_gpib_dll_folder(); }
#else
// The GPIB library beside the running program or in ../lib*/; its bare name (found on
// the library path) when it is in neither.
std::string find_gpib_library() {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return GPIB_LIBRARY_NAME;
  fs::path folder = program.parent_path();
  if (fs::exists(folder / GPIB_LIBRARY_NAME, error)) return (folder / GPIB_LIBRARY_NAME).string();
  for (const auto& entry : fs::directory_iterator(folder.parent_path(), error)) {
    fs::path candidate = entry.path() / GPIB_LIBRARY_NAME;
    if (entry.path().filename().string().rfind("lib", 0) == 0 && fs::exists(candidate, error)) {
      return candidate.string();
    }
  }
  return GPIB_LIBRARY_NAME;
}
#endif

}  // namespace

bool SimOptions::parse(int argc, char** argv, int* next) {
  int board_count = -1;
  std::vector<std::uint32_t> ids;
  std::vector<std::pair<long, std::string>> faults;
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    bool has_value = i + 1 < argc;
    long number = 0;
    if (arg == "--help" || arg == "-h") {
      std::fputs(USAGE, stdout);
      std::exit(0);
    } else if (arg == "--boards" && has_value && parse_number(argv[i + 1], &number) && number >= 0 && number <= 64) {
      board_count = static_cast<int>(number);
      ++i;
    } else if (arg == "--ids" && has_value) {
      std::string list = argv[++i];
      std::size_t start = 0;
      while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!parse_number(item.c_str(), &number)) {
          std::fprintf(stderr, "benchsim: bad instrument ID '%s'\n", item.c_str());
          return false;
        }
        ids.push_back(static_cast<std::uint32_t>(number));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (arg == "--jig" && has_value && parse_number(argv[i + 1], &number)) {
      jig_board = static_cast<int>(number);
      ++i;
    } else if (arg == "--fault" && has_value) {
      std::string fault = argv[++i];
      long board = 0;
      if (auto colon = fault.find(':'); colon != std::string::npos && colon < fault.find('=')) {
        if (!parse_number(fault.substr(0, colon).c_str(), &board)) {
          std::fprintf(stderr, "benchsim: bad board in fault '%s'\n", fault.c_str());
          return false;
        }
        fault = fault.substr(colon + 1);
      }
      faults.emplace_back(board, fault);
    } else if (arg == "--pace") {
      pace = true;
    } else if (arg == "--meter-voltage" && has_value) {
      char* end = nullptr;
      double volts = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0') {
        std::fprintf(stderr, "benchsim: bad meter voltage '%s'\n", argv[i]);
        return false;
      }
      meter_voltage = volts;
    } else if (arg == "--meter-fault" && has_value) {
      if (!parse_meter_fault(argv[++i], &meter_fault)) {
        std::fprintf(stderr, "benchsim: unknown meter fault '%s'\n", argv[i]);
        return false;
      }
    } else if (arg == "--gpib-library" && has_value) {
      gpib_library = argv[++i];
    } else if (arg == "--log" && has_value) {
      log_path = argv[++i];
    } else if (arg == "--dir" && has_value) {
      dir = argv[++i];
    } else {
      std::fprintf(stderr, "benchsim: unknown or incomplete option '%s'\n%s", arg.c_str(), USAGE);
      return false;
    }
  }
  *next = i;
  if (board_count < 0) board_count = ids.empty() ? 1 : static_cast<int>(ids.size());
  boards.assign(static_cast<std::size_t>(board_count), BoardConfig{});
  for (std::size_t b = 0; b < boards.size() && b < ids.size(); ++b) boards[b].instrument_id = ids[b];
  for (const auto& [board, fault] : faults) {
    if (board < 0 || board >= board_count) {
      std::fprintf(stderr, "benchsim: fault '%s' names board %ld, which is not there\n", fault.c_str(), board);
      return false;
    }
    bool known = false;
    try {
      known = boards[static_cast<std::size_t>(board)].faults.parse(fault);
    } catch (const std::exception&) {
      known = false;
    }
    if (!known) {
      std::fprintf(stderr, "benchsim: unknown fault '%s'\n", fault.c_str());
      return false;
    }
  }
  return true;
}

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
    own_dir_ = true;
  } else {
    std::filesystem::create_directories(dir_);
  }
  for (std::size_t i = 0; i < options_.boards.size(); ++i) {
    boards_.push_back(std::make_unique<Board>(static_cast<int>(i), options_.boards[i], log_));
  }
  for (auto& board : boards_) {
    board->start();
    if (!sockets_.add(*board, dir_)) {
      std::fprintf(stderr, "benchsim: cannot create the sockets of board %d under %s\n", board->index(),
                   dir_.c_str());
      return false;
    }
  }
  Meter::VoltageSource source;
  if (options_.meter_voltage) {
    source = [volts = *options_.meter_voltage] { return volts; };
  } else {
    source = [this] {
      int jig = options_.jig_board;
      return jig >= 0 && jig < board_count() ? board(jig).instrument().meter_voltage() : 0.0;
    };
  }
  meter_ = std::make_unique<Meter>(std::move(source), log_, options_.meter_fault);
  gpib_ = std::make_unique<GpibAdapter>(*meter_, options_.pace);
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
  gpib_library_ = options_.gpib_library.empty() ? find_gpib_library() : options_.gpib_library;
  started_ = true;
  return true;
}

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
  gpib_.reset();  // the meter reads the boards: it stops first
  meter_.reset();
  for (auto& board : boards_) board->stop();
  sockets_.stop();
  boards_.clear();
  if (own_dir_) {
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

std::map<std::string, std::string> Simulator::environment() const {
  std::map<std::string, std::string> variables = {{VIRTUAL_BOARDS_VARIABLE, virtual_boards_value()}};
#ifdef _WIN32
  // The system loads GPIB-32.DLL by that name: from the program's folder, the system's,
  // then PATH, where the simulator's folder comes first.
  if (gpib_) {
    variables[simgpib::PIPE_VARIABLE] = gpib_->name();
    if (!gpib_library_.empty()) {
      const char* path = std::getenv("PATH");
      variables["PATH"] = gpib_library_ + (path != nullptr && *path != '\0' ? ";" + std::string(path) : "");
    }
  }
#else
  if (gpib_) {
    variables[GPIB_LIBRARY_VARIABLE] = gpib_library_;
    variables[simgpib::SOCKET_VARIABLE] = gpib_->path();
  }
#endif
  return variables;
}

}  // namespace sim
