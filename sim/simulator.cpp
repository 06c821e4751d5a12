#include "sim/simulator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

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
    "  --log FILE            log every transfer and meter exchange to FILE\n"
    "  --dir DIR             serve from DIR instead of a fresh temporary folder\n";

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

bool parse_number(const char* text, long* value) {
  char* end = nullptr;
  *value = std::strtol(text, &end, 0);
  return end != text && *end == '\0';
}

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
  started_ = true;
  return true;
}

void Simulator::stop() {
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
  return {{"BENCHSOURCE_VIRTUAL_BOARDS", virtual_boards_value()}};
}

}  // namespace sim
