// A user's test program: loads benchsource.dll by name, looks up the exported functions
// and calls them as the words on its command line say:
//   init N     bench_src_init(N)
//   close      bench_src_close()
// Each result is printed after the library's own output as "<call> = <result>".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using InitFunction = unsigned long (*)(int);
using CloseFunction = unsigned long (*)();

const char* const EXPORTS[] = {"bench_src_init",           "bench_src_close",
                               "bench_src_configure",      "bench_src_output_voltage",
                               "bench_src_output_offset_voltage", "bench_src_voltage_step",
                               "bench_src_calibration",    "bench_src_user_gp_bits"};

}  // namespace

int main(int argc, char** argv) {
  HMODULE library = LoadLibraryA("benchsource.dll");
  if (library == nullptr) {
    std::printf("LoadLibrary failed: %lu\n", GetLastError());
    return 2;
  }
  for (const char* name : EXPORTS) {
    if (GetProcAddress(library, name) == nullptr) {
      std::printf("missing export %s\n", name);
      return 3;
    }
  }
  auto init = reinterpret_cast<InitFunction>(reinterpret_cast<void*>(GetProcAddress(library, "bench_src_init")));
  auto close = reinterpret_cast<CloseFunction>(reinterpret_cast<void*>(GetProcAddress(library, "bench_src_close")));
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "init") == 0 && i + 1 < argc) {
      int id = std::atoi(argv[++i]);
      unsigned long result = init(id);
      std::printf("bench_src_init(%d) = %lu\n", id, result);
    } else if (std::strcmp(argv[i], "close") == 0) {
      unsigned long result = close();
      std::printf("bench_src_close() = %lu\n", result);
    } else {
      std::printf("unknown word %s\n", argv[i]);
      return 4;
    }
    std::fflush(stdout);
  }
  FreeLibrary(library);
  return 0;
}
