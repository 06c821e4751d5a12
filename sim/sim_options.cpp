/*
 * Reads the command line into SimOptions from one table, OPTIONS, which gives the usage text, the
 * options known to CLI11 and the handler of each. parse takes the words before "--", read_words
 * hands each occurrence to its handler, and the handler checks that one value. What depends on
 * several options, such as the board named by a fault, is kept in Reading and checked by
 * lay_out_boards at the end, so the options can come in any order. A failed step prints its own
 * message and returns false, and the options may then be partly filled.
 */
#include "sim/sim_options.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <string_view>
#include <utility>

namespace sim {

namespace {

const char* const USAGE_HEAD =
    "usage: benchsim [OPTIONS] -- COMMAND [ARGS...]   run COMMAND against the simulator\n"
    "       benchsim [OPTIONS]                        serve until stopped\n"
    "options:\n";

// Each value list is headed by the option it is for: the completion offers them after it.
const char* const USAGE_TAIL =
    "faults of a board (--fault):\n"
    "  silent, short-reply, zero-reply, stop-after=N, unplug-after=N, corrupt-loopback=N,\n"
    "  unsupported=CODE,..., full-version, no-id, uncalibrated, gain-at-limit[=E],\n"
    "  step-skip[=N], major-stuck-bit[=N], minor-gain[=E], offset-dac-gain[=E],\n"
    "  attenuator-tolerance[=C], adc-low-gain[=E], adc-high-gain[=E]\n";

// What --meter-fault takes, in the order the usage lists them.
const char* const METER_FAULTS[] = {"absent", "timeout", "garbage", "nan", "inf", "drop", "late", "double", "nul"};
// This list and the next serve the usage only; read_meter_bus and read_replay_pace compare with
// words of their own, so a new word has to be added in both places.
const char* const METER_BUSES[] = {"gpib", "tcp", "pty"};
const char* const REPLAY_PACES[] = {"recorded", "fast"};

#ifdef _WIN32
const char* const GPIB_LIBRARY_VALUE = "PATH";
const char* const GPIB_LIBRARY_HELP =
    "the GPIB-32.DLL clients load (default: the one beside benchsim\n"
    "or in the folder above)";
#else
const char* const GPIB_LIBRARY_VALUE = "PATH";
const char* const GPIB_LIBRARY_HELP =
    "the GPIB library clients load (default: libbenchsim-gpib.so\n"
    "beside benchsim or in ../lib*/)";
#endif

// The command line as it is read, before the boards are laid out from it.
struct Reading {
  explicit Reading(SimOptions& target) : options(target) {}
  // Most handlers write straight through this reference; the members below hold what has to wait
  // until the number of boards is known.
  SimOptions& options;
  int board_count = -1;  // -1: one board per ID of --ids, or one
  std::vector<std::uint32_t> ids;
  // Empty when --jig was not given, so that the jig_board already in the options stands.
  std::optional<long> jig;
  // The board's number and the fault without its board prefix; neither is checked before
  // add_faults.
  std::vector<std::pair<long, std::string>> faults;
};

// Takes an option's value (nullptr for an option without one); says what is wrong with
// it and returns false when it is bad.
using Handler = bool (*)(Reading& reading, const char* value);

// The command line's table: CLI11 is given each option from it, and calls for each
// occurrence the option's handler, in the order of the command line.
struct Option {
  // In CLI11's form, with a comma between the short and the long name.
  const char* name;
  const char* value_name;  // nullptr: the option takes no value
  const char* help;        // nullptr: the usage does not list the option
  Handler handle;
};

enum class Outcome { go_on, done, refused };

// Declared ahead because show_help calls it and is itself named in the table that it prints.
void print_usage(std::FILE* out);

// Takes the text only as a whole, so "5x" and an empty text are refused. Base 0 also reads
// hexadecimal and octal: "0x10" is 16 and "010" is 8. A number too large for long comes back as
// the nearest limit and is left to the range checks.
bool parse_number(const char* text, long* value) {
  char* end = nullptr;
  *value = std::strtol(text, &end, 0);
  return end != text && *end == '\0';
}

bool show_help(Reading&, const char*) {
  print_usage(stdout);
  // Ends the process here; the bool is there only to fit Handler.
  std::exit(0);
}

bool show_version(Reading&, const char*) {
  std::printf("benchsim %s\n", BENCHSIM_VERSION);
  std::exit(0);
}

template <std::size_t N>
std::string word_list(const char* const (&words)[N]) {
  std::string list;
  for (const char* word : words) list += (list.empty() ? "" : ", ") + std::string(word);
  return list;
}

bool read_boards(Reading& reading, const char* value) {
  long count = 0;
  // 0 is a valid count, which is why "not given" is -1 in Reading.
  if (!parse_number(value, &count) || count < 0 || count > MAX_BOARDS) {
    std::fprintf(stderr, "benchsim: bad board count '%s' (0 to %d)\n", value, MAX_BOARDS);
    return false;
  }
  reading.board_count = static_cast<int>(count);
  return true;
}

// Splits at the commas and appends, so a second --ids adds to the first. "3,5" gives two IDs; "3,"
// is refused, because the empty item after the comma is not a number.
bool read_ids(Reading& reading, const char* value) {
  const std::string_view list = value;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = list.find(',', start);
    const std::string item(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    long id = 0;
    if (!parse_number(item.c_str(), &id)) {
      std::fprintf(stderr, "benchsim: bad instrument ID '%s'\n", item.c_str());
      return false;
    }
    if (id < 0 || id > MAX_INSTRUMENT_ID) {
      std::fprintf(stderr, "benchsim: instrument ID '%s' is not in 0..%ld\n", item.c_str(), MAX_INSTRUMENT_ID);
      return false;
    }
    reading.ids.push_back(static_cast<std::uint32_t>(id));
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

bool read_jig(Reading& reading, const char* value) {
  long board = 0;
  if (!parse_number(value, &board)) {
    std::fprintf(stderr, "benchsim: bad jig board '%s'\n", value);
    return false;
  }
  // Kept as a long and checked against the board count later, since --boards may still follow.
  reading.jig = board;
  return true;
}

// [BOARD:]NAME[=VALUE]; the fault itself is read once the boards are there.
bool read_fault(Reading& reading, const char* value) {
  std::string fault = value;
  long board = 0;
  // A colon counts as the board's separator only before the first '='; without a '=' find gives
  // npos, which is larger than any position. "2:stop-after=5" becomes board 2 and "stop-after=5",
  // and "silent" goes to board 0.
  if (auto colon = fault.find(':'); colon != std::string::npos && colon < fault.find('=')) {
    if (!parse_number(fault.substr(0, colon).c_str(), &board)) {
      std::fprintf(stderr, "benchsim: bad board in fault '%s'\n", fault.c_str());
      return false;
    }
    fault = fault.substr(colon + 1);
  }
  reading.faults.emplace_back(board, fault);
  return true;
}

bool read_pace(Reading& reading, const char*) {
  reading.options.pace = true;
  return true;
}

bool read_meter_voltage(Reading& reading, const char* value) {
  char* end = nullptr;
  const double volts = std::strtod(value, &end);
  // The value has to be used up entirely: "2.5" passes, "2.5V" does not.
  if (end == value || *end != '\0') {
    std::fprintf(stderr, "benchsim: bad meter voltage '%s'\n", value);
    return false;
  }
  reading.options.meter_voltage = volts;
  return true;
}

bool read_meter_fault(Reading& reading, const char* value) {
  if (!parse_meter_fault(value, &reading.options.meter_fault)) {
    std::fprintf(stderr, "benchsim: unknown meter fault '%s'\n", value);
    return false;
  }
  return true;
}

bool read_meter_bus(Reading& reading, const char* value) {
  const std::string_view bus = value;
  if (bus == "gpib") reading.options.meter_bus = MeterBus::gpib;
  else if (bus == "tcp") reading.options.meter_bus = MeterBus::tcp;
  else if (bus == "pty") reading.options.meter_bus = MeterBus::pty;
  else {
    std::fprintf(stderr, "benchsim: unknown meter bus '%s' (gpib, tcp or pty)\n", value);
    return false;
  }
  return true;
}

bool read_meter_port(Reading& reading, const char* value) {
  long port = 0;
  // The upper limit is the highest port number TCP has.
  if (!parse_number(value, &port) || port < 0 || port > 65535) {
    std::fprintf(stderr, "benchsim: bad meter port '%s' (0 to 65535)\n", value);
    return false;
  }
  reading.options.meter_port = static_cast<int>(port);
  return true;
}

bool read_gpib_library(Reading& reading, const char* value) {
  reading.options.gpib_library = value;
  return true;
}

bool read_log(Reading& reading, const char* value) {
  reading.options.log_path = value;
  return true;
}

bool read_replay(Reading& reading, const char* value) {
  reading.options.replay_path = value;
  return true;
}

bool read_replay_pace(Reading& reading, const char* value) {
  const std::string_view pace = value;
  if (pace != "recorded" && pace != "fast") {
    std::fprintf(stderr, "benchsim: unknown replay pace '%s' (recorded or fast)\n", value);
    return false;
  }
  // Written for both words, so that a later "recorded" takes back an earlier "fast".
  reading.options.replay_fast = pace == "fast";
  return true;
}

bool read_dir(Reading& reading, const char* value) {
  reading.options.dir = value;
  return true;
}

// A help text's later lines are indented under its first.
const Option OPTIONS[] = {
    {"--boards", "N", "number of boards, 0 to 64 (default 1)", read_boards},
    {"--ids", "ID,ID,...", "instrument IDs of the boards in order, 0 to 15 (default 0 each)", read_ids},
    {"--jig", "BOARD", "board the meter's test jig is wired to (default 0)", read_jig},
    {"--fault", "[B:]NAME[=V]", "inject a fault into board B (default 0); repeatable", read_fault},
    {"--pace", nullptr, "wait the meter's integration time and trigger delay", read_pace},
    {"--meter-voltage", "V", "the meter reads V volts instead of the test jig's output", read_meter_voltage},
    {"--meter-fault", "NAME",
     "absent (no meter on the bus), timeout (it never answers),\n"
     "garbage (it answers malformed text), nan or inf (every\n"
     "reading reads NAN or +INF), drop (it goes away after its\n"
     "first reading), late (its first reading comes only with the\n"
     "next reply, after the client's time-out), double (its first\n"
     "reading is sent twice), nul (every reading is NUL bytes)",
     read_meter_fault},
    {"--meter-bus", "BUS",
     "where the meter is: gpib (default), tcp (a SCPI socket on\n"
     "127.0.0.1) or pty (a terminal standing in for a USBTMC device)",
     read_meter_bus},
    {"--meter-port", "PORT", "the TCP port of --meter-bus tcp (default: a free one)", read_meter_port},
    {"--gpib-library", GPIB_LIBRARY_VALUE, GPIB_LIBRARY_HELP, read_gpib_library},
    {"--log", "FILE", "log every transfer and meter exchange to FILE", read_log},
    {"--dir", "DIR", "serve from DIR instead of a fresh temporary folder", read_dir},
    {"--replay", "CAPTURE",
     "play the boards and the meter of CAPTURE (a BENCHSOURCE_TRACE\n"
     "file) and stop the host where it does otherwise",
     read_replay},
    {"--replay-pace", "PACE",
     "recorded (default: the capture's times) or fast (answers at\n"
     "once)",
     read_replay_pace},
    {"--version", nullptr, "print benchsim's version and exit", show_version},
    {"-h,--help", nullptr, "print this usage and exit", show_help},
};

void print_usage(std::FILE* out) {
  std::fputs(USAGE_HEAD, out);
  for (const Option& option : OPTIONS) {
    if (option.help == nullptr) continue;
    std::string synopsis = option.name;
    // The table's name is in the form CLI11 needs; the space is for the reader only.
    if (synopsis == "-h,--help") synopsis = "-h, --help";
    if (option.value_name != nullptr) synopsis = synopsis + " " + option.value_name;
    // Two spaces, 21 columns and one more space put the help text at column 24, and the indent of
    // its later lines below has to stay the same width.
    std::fprintf(out, "  %-21s ", synopsis.c_str());
    for (const char* c = option.help; *c != '\0'; ++c) {
      std::fputc(*c, out);
      if (*c == '\n') std::fprintf(out, "%24s", "");
    }
    std::fputc('\n', out);
  }
  std::fputs(USAGE_TAIL, out);
  std::fprintf(out, "faults of the meter (--meter-fault):\n  %s\n", word_list(METER_FAULTS).c_str());
  std::fprintf(out, "buses of the meter (--meter-bus):\n  %s\n", word_list(METER_BUSES).c_str());
  std::fprintf(out, "paces of a replay (--replay-pace):\n  %s\n", word_list(REPLAY_PACES).c_str());
}

// Returns false in every case, so that a caller can report and fail in one statement.
bool unknown_option(const std::string& word) {
  std::fprintf(stderr, "benchsim: unknown or incomplete option '%s'\n", word.c_str());
  print_usage(stderr);
  return false;
}

// "--pace=yes": CLI11 would read the value as a flag's count.
bool flags_have_no_value(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    const std::size_t equals = word.find('=');
    // Only long options written with '=' matter here; "--pace" alone is left to CLI11.
    if (!word.starts_with("--") || equals == std::string::npos) continue;
    const std::string name = word.substr(0, equals);
    for (const Option& option : OPTIONS) {
      // The commas make whole names match: "--help" is found in ",-h,--help,", while "--hel" is
      // not.
      if (option.value_name == nullptr && ("," + std::string(option.name) + ",").find("," + name + ",") != std::string::npos) {
        std::fprintf(stderr, "benchsim: option '%s' takes no value\n", name.c_str());
        return false;
      }
    }
  }
  return true;
}

// Reads `words` with CLI11 and hands each occurrence of an option, in order, to its handler.
bool read_words(const std::vector<std::string>& words, Reading& reading) {
  CLI::App app;
  // Removes CLI11's own help option, which would otherwise clash with the table's "-h,--help".
  app.set_help_flag();
  // Unknown words are collected instead of thrown, so that --help can still win over them below.
  app.allow_extras();
  std::map<const CLI::Option*, const Option*> table;
  for (const Option& option : OPTIONS) {
    CLI::Option* added = option.value_name == nullptr ? app.add_flag(option.name)
                                                        : app.add_option(option.name)->type_name(option.value_name);
    // TakeAll keeps the values of a repeated option, which the lookup by occurrence below needs.
    // Without extra arguments an option takes one value and leaves the words after it alone.
    added->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->allow_extra_args(false);
    table[added] = &option;
  }
  std::vector<std::string> reversed(words.rbegin(), words.rend());  // CLI11 reads from the back
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    // A value missing at the end: the option's name leads CLI11's message.
    const std::string message = error.what();
    // Without a colon in the message find gives npos, and the whole message is used.
    return unknown_option(message.substr(0, message.find(':')));
  }
  // The handlers in the command line's order; --help and --version end it at once.
  std::map<const CLI::Option*, std::size_t> taken;
  // A pass of its own, so that --help and --version work even beside an unknown word or a bad
  // value elsewhere on the line.
  for (const CLI::Option* parsed : app.parse_order()) {
    const Option& option = *table.at(parsed);
    if (option.handle == show_help || option.handle == show_version) option.handle(reading, nullptr);
  }
  if (!app.remaining().empty()) return unknown_option(app.remaining().front());
  for (const CLI::Option* parsed : app.parse_order()) {
    const Option& option = *table.at(parsed);
    // parse_order names an option once per occurrence, while results holds all its values
    // together, so the count pairs them. In "--fault silent --log f --fault no-id" the second
    // --fault gets value 1, "no-id".
    const std::size_t nth = taken[parsed]++;
    const char* value = option.value_name == nullptr ? nullptr : parsed->results().at(nth).c_str();
    if (!option.handle(reading, value)) return false;
  }
  return true;
}

// Each fault of --fault into the board it names.
bool add_faults(const Reading& reading) {
  // The boards can be changed through a const Reading because it holds only a reference to the
  // options.
  std::vector<BoardConfig>& boards = reading.options.boards;
  for (const auto& [board, fault] : reading.faults) {
    // With --boards 0 even a fault without a board number ends here, since board 0 does not exist.
    if (board < 0 || board >= static_cast<long>(boards.size())) {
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

// Lays out the boards once every option is read, and checks what the options say together.
bool lay_out_boards(const Reading& reading) {
  // --boards decides if given, then the number of IDs, then 1. "--ids 3,5" makes two boards; with
  // "--boards 4" in front there are four, and the last two keep the default ID.
  const int board_count =
      reading.board_count >= 0 ? reading.board_count : reading.ids.empty() ? 1 : static_cast<int>(reading.ids.size());
  if (reading.ids.size() > static_cast<std::size_t>(board_count)) {
    std::fprintf(stderr, "benchsim: %zu instrument IDs for --boards %d\n", reading.ids.size(), board_count);
    return false;
  }
  if (reading.jig && (*reading.jig < 0 || *reading.jig >= board_count)) {
    std::fprintf(stderr, "benchsim: --jig names board %ld, which is not there\n", *reading.jig);
    return false;
  }
  SimOptions& options = reading.options;
  if (reading.jig) options.jig_board = static_cast<int>(*reading.jig);
  // Starts from fresh defaults, so the IDs and then the faults have to be filled in after it.
  options.boards.assign(static_cast<std::size_t>(board_count), BoardConfig{});
  for (std::size_t b = 0; b < reading.ids.size(); ++b) options.boards[b].instrument_id = reading.ids[b];
  return add_faults(reading);
}

}  // namespace

// Gives in *next the index of the command's first word, or argc when there is none. For "benchsim
// --pace -- host" that is 3. It is set before the options are checked, so it holds a value even
// when the result is false.
bool SimOptions::parse(int argc, char** argv, int* next) {
  Reading reading(*this);
  std::vector<std::string> words;
  int i = 1;
  for (; i < argc && std::string_view(argv[i]) != "--"; ++i) words.emplace_back(argv[i]);
  *next = i < argc ? i + 1 : i;
  // Has to look at the words before CLI11 does, and before the split below takes an '=' off the
  // end.
  if (!flags_have_no_value(words)) return false;
  // "--log=": an empty value, which CLI11 would read as none.
  std::vector<std::string> split;
  for (const std::string& word : words) {
    // True only if the first '=' is also the last character: "--log=" becomes "--log" and an empty
    // word, while "--fault=stop-after=" stays whole.
    const bool empty_value = word.starts_with("--") && word.find('=') == word.size() - 1;
    split.push_back(empty_value ? word.substr(0, word.size() - 1) : word);
    if (empty_value) split.emplace_back();
  }
  // The boards are laid out only when every word was read without a problem.
  return read_words(split, reading) && lay_out_boards(reading);
}

}  // namespace sim
