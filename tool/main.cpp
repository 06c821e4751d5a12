#include "tool/benchtool.h"
#include "tool/run_session.h"

int main(int argc, char** argv) {
  run_session_start("benchtool");
  int status = static_cast<int>(benchtool_main(argc, argv));
  run_session_finish();  // every run on disk before the process ends
  return status;
}
