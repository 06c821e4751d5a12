#include "results/store/recording.h"
#include "tool/benchtool.h"

int main(int argc, char** argv) {
  attach_results_store();
  return static_cast<int>(benchtool_main(argc, argv));
}
