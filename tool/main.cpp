#include <cstdio>
#include <cstring>
#include <string>

#include "dmm/meter_asset.h"
#include "events/run_identity.h"
#include "functional/limit_file.h"
#include "tool/benchtool.h"
#include "tool/run_session.h"

int main(int argc, char** argv) {
  // The two long options every program answers; anything else is the switches' to judge.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("benchtool %s\n", software_version());
    return 0;
  }
  char help_switch[] = "-h";
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) argv[1] = help_switch;
  // The diagnostics' runs (-b) are judged by the limit set and record the meter: a set
  // that cannot judge, or a meter record refused, stops them before anything runs (3 is
  // no operation's result). The other switches need neither.
  bool diagnostics = false;
  for (int i = 1; i < argc; ++i) diagnostics = diagnostics || std::strncmp(argv[i], "-b", 2) == 0;
  std::string error;
  if (diagnostics && (!use_limit_set_setting(&error) || !use_meter_asset_setting(&error))) {
    std::fprintf(stderr, "benchsource: %s; nothing was run\n", error.c_str());
    return 3;
  }
  run_session_start("benchtool");
  int status = static_cast<int>(benchtool_main(argc, argv));
  run_session_finish();  // every run on disk before the process ends
  return status;
}
