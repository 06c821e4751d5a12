#include "results/store/recording.h"
#include "tool/benchtool.h"

int main(int argc, char** argv) {
  attach_results_store();
  int status = static_cast<int>(benchtool_main(argc, argv));
  // Every run on disk before the exit handlers run: those of the TLS library that the
  // server connection uses would pull it away from under the writer.
  results_store_drain();
  return status;
}
