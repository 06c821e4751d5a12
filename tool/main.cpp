#include "results/store/recording.h"
#include "tool/benchtool.h"

int main(int argc, char** argv) {
  attach_results_store();
  int status = static_cast<int>(benchtool_main(argc, argv));
  results_store_finish();  // every run on disk before the process ends
  return status;
}
