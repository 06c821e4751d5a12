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
  // A limit set that cannot judge, or a meter record refused, stops it before anything
  // runs; 3 is no operation's result.
  std::string error;
  if (!use_limit_set_setting(&error) || !use_meter_asset_setting(&error)) {
    std::fprintf(stderr, "benchsource: %s; nothing was run\n", error.c_str());
    return 3;
  }
  run_session_start("benchtool");
  int status = static_cast<int>(benchtool_main(argc, argv));
  run_session_finish();  // every run on disk before the process ends
  return status;
}
