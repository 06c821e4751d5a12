// A user's test program: loads benchsource.dll by name, looks up the exported functions
// and calls them as the words on its command line say:
//   init N     bench_src_init(N)
//   close      bench_src_close()
//   meter URL MODEL   from benchsource-meter.dll, loaded by name on the first such word:
//              bench_meter_open(URL, MODEL) ("-": the URL BENCHSOURCE_METER says, else
//              gpib://), one reading at 10 V, NPLC 10, bench_meter_close twice
// Each result is printed after the library's own output as "<call> = <result>".
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using InitFunction = unsigned long (*)(int);
using CloseFunction = unsigned long (*)();
using MeterOpenFunction = unsigned long (*)(const char*, const char*, int*);
using MeterConfigureFunction = unsigned long (*)(int, double, int, double, int);
using MeterReadFunction = unsigned long (*)(int, double*);
using MeterCloseFunction = unsigned long (*)(int);

const char* const EXPORTS[] = {"bench_src_init",           "bench_src_close",
                               "bench_src_configure",      "bench_src_output_voltage",
                               "bench_src_output_offset_voltage", "bench_src_voltage_step",
                               "bench_src_calibration",    "bench_src_user_gp_bits"};
const char* const METER_EXPORTS[] = {"bench_meter_api_version", "bench_meter_open",
                                     "bench_meter_configure",   "bench_meter_read",
                                     "bench_meter_identification", "bench_meter_close"};

// The library by name, with every one of its exports; nullptr (and a line) if not.
template <std::size_t N>
HMODULE load(const char* name, const char* const (&exports)[N]) {
  HMODULE library = LoadLibraryA(name);
  if (library == nullptr) {
    std::printf("LoadLibrary %s failed: %lu\n", name, GetLastError());
    return nullptr;
  }
  for (const char* function : exports) {
    if (GetProcAddress(library, function) == nullptr) {
      std::printf("missing export %s\n", function);
      FreeLibrary(library);
      return nullptr;
    }
  }
  return library;
}

template <typename Function>
Function exported(HMODULE library, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

void read_meter(HMODULE library, const char* url, const char* model) {
  if (std::strcmp(url, "-") == 0) url = std::getenv("BENCHSOURCE_METER");
  int handle = 0;
  unsigned long result = exported<MeterOpenFunction>(library, "bench_meter_open")(url, model, &handle);
  std::printf("bench_meter_open = %lu\n", result);
  exported<MeterConfigureFunction>(library, "bench_meter_configure")(handle, 10.0, 10, 0.01, 1);
  double volts = 0.0;
  result = exported<MeterReadFunction>(library, "bench_meter_read")(handle, &volts);
  std::printf("bench_meter_read = %lu %.3f\n", result, volts);
  std::fflush(stdout);
  auto close = exported<MeterCloseFunction>(library, "bench_meter_close");
  for (int i = 0; i < 2; ++i) {
    result = close(handle);
    std::printf("bench_meter_close = %lu\n", result);
  }
}

}  // namespace

int main(int argc, char** argv) {
  HMODULE library = load("benchsource.dll", EXPORTS);
  if (library == nullptr) return 2;
  HMODULE meter = nullptr;
  auto init = reinterpret_cast<InitFunction>(reinterpret_cast<void*>(GetProcAddress(library, "bench_src_init")));
  auto close = reinterpret_cast<CloseFunction>(reinterpret_cast<void*>(GetProcAddress(library, "bench_src_close")));
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "init") == 0 && i + 1 < argc) {
      int id = std::atoi(argv[++i]);
      unsigned long result = init(id);
      std::printf("bench_src_init(%d) = %lu\n", id, result);
    } else if (std::strcmp(argv[i], "meter") == 0 && i + 2 < argc) {
      if (meter == nullptr) meter = load("benchsource-meter.dll", METER_EXPORTS);
      if (meter == nullptr) return 3;
      read_meter(meter, argv[i + 1], argv[i + 2]);
      i += 2;
    } else if (std::strcmp(argv[i], "close") == 0) {
      unsigned long result = close();
      std::printf("bench_src_close() = %lu\n", result);
    } else {
      std::printf("unknown word %s\n", argv[i]);
      return 4;
    }
    std::fflush(stdout);
  }
  if (meter != nullptr) FreeLibrary(meter);
  FreeLibrary(library);
  return 0;
}
