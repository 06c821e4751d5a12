// A stand-in GPIB-32.DLL for the loader's tests: the status variables under their
// user_ names and __stdcall entry points, one meter at any address that answers "ID?"
// with "FAKE METER,1" and CR LF. With FAKE_GPIB_MARKER naming a file, loading it
// appends a line there, so a test sees any load, even one that fails later.
#include <windows.h>

#include <cstdlib>
#include <cstring>

extern "C" {
__declspec(dllexport) int user_ibsta = 0;
__declspec(dllexport) int user_iberr = 0;
__declspec(dllexport) long user_ibcntl = 0;
}

namespace {

constexpr int CMPL = 0x0100;
constexpr int END = 0x2000;
const char IDENTIFICATION[] = "FAKE METER,1\r\n";
bool identification_asked = false;

int done(int status, long count) {
  user_ibsta = status;
  user_iberr = 0;
  user_ibcntl = count;
  return status;
}

}  // namespace

extern "C" {
__declspec(dllexport) int __stdcall ibdev(int, int, int, int, int, int) {
  done(CMPL, 0);
  return 1;
}
__declspec(dllexport) int __stdcall ibclr(int) { return done(CMPL, 0); }
__declspec(dllexport) int __stdcall ibwrt(int, const void* buffer, long count) {
  if (count == 4 && std::memcmp(buffer, "ID?\n", 4) == 0) identification_asked = true;
  return done(CMPL, count);
}
__declspec(dllexport) int __stdcall ibrd(int, void* buffer, long count) {
  long length = identification_asked ? static_cast<long>(sizeof IDENTIFICATION - 1) : 0;
  if (length > count) length = count;
  std::memcpy(buffer, IDENTIFICATION, static_cast<std::size_t>(length));
  identification_asked = false;
  return done(CMPL | END, length);
}
__declspec(dllexport) int __stdcall ibonl(int, int) { return done(CMPL, 0); }
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  const char* marker = std::getenv("FAKE_GPIB_MARKER");
  if (reason != DLL_PROCESS_ATTACH || marker == nullptr || *marker == '\0') return TRUE;
  HANDLE file = CreateFileA(marker, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, "loaded\n", 7, &written, nullptr);
    CloseHandle(file);
  }
  return TRUE;
}
