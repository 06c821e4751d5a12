// The null back end: a bench without boards. It lists none, and every open and transfer
// fails; tests put it in front of the candidates (put_board_backend_in_front) to run the
// link against an empty bench.
//
// It is also the smallest complete back end, and a new one starts as a copy of it: copy
// this file to platform/<platform>/<name>_boards.cpp, rename null_board_backend, fill in
// each slot as the comments below say, declare the table in
// platform/<platform>/board_backends.h and add it to that platform's board_backends()
// list. platform/board_backend.h says what each slot must do;
// platform/posix/virtual_boards.cpp is a small real one.
#include <cstring>
#include <string>
#include <vector>

#include "platform/board_path_list.h"

namespace {

// What one open pipe needs; the router fills in `backend`. A real back end keeps its
// system's handle of the pipe here (a descriptor, a HANDLE, a device and endpoint).
struct NullPipe : BoardPipe {};

// The form of device path this back end owns. A real one makes its paths in this form
// in list_boards, so that its pipes, named after the paths, find it again.
constexpr const char* PATH_PREFIX = "null:";

// The device paths of the present boards, in an order that does not change while they
// stay plugged in; false only when they cannot be listed at all. A bench without boards
// lists fine and finds none.
bool list_boards(std::vector<std::string>& paths) {
  paths.clear();
  return true;
}

// Back ends that list all paths at once take board_path_list.h's set slots; one that
// asks the system member by member (setupapi_boards.cpp) writes its own.
PlatDeviceSet* open_set(const PlatGuid&) { return path_list_open(list_boards); }

// Looks at the text only: a real back end's test is as cheap as this one.
bool owns_null_path(const char* name) { return std::strncmp(name, PATH_PREFIX, std::strlen(PATH_PREFIX)) == 0; }

// A real back end opens `name` (a device path, PLAT_PIPE_SEPARATOR, PIPE_0x00 or
// PIPE_0x01) and returns a new NullPipe-like record; nullptr when it cannot.
BoardPipe* open_pipe(const char*, bool) { return nullptr; }

// A real back end closes its system handle too, once nothing outstanding uses it.
void close_pipe(BoardPipe* pipe) { delete static_cast<NullPipe*>(pipe); }

// One transfer. A real back end waits up to timeout_ms, turning PLAT_WAIT_INFINITE into
// its system's "no limit" in one function (remaining_ms in virtual_boards.cpp); a nullptr
// record asks for a blocking transfer. *transferred is set also on failure.
PlatIoStatus write_pipe(BoardPipe*, const void*, std::uint32_t, std::uint32_t* transferred, PlatOverlapped*,
                        std::uint32_t) {
  *transferred = 0;
  return PlatIoStatus::failed;
}

PlatIoStatus read_pipe(BoardPipe*, void*, std::uint32_t, std::uint32_t* transferred, PlatOverlapped*,
                       std::uint32_t) {
  *transferred = 0;
  return PlatIoStatus::failed;
}

// Ends what a timed-out transfer left outstanding: nothing, when a time-out leaves
// nothing behind, as here.
void cancel_pipe(BoardPipe*) {}

}  // namespace

const BoardBackend null_board_backend = {
    .name = "null",
    .source = BoardSource::real,  // never asked: this back end is in no board_backends() list
    .owns = owns_null_path,
    .set_open = open_set,
    .set_close = path_list_close,
    .set_enum = path_list_enum,
    .set_path_size = path_list_path_size,
    .set_path = path_list_path,
    .pipe_open = open_pipe,
    .pipe_close = close_pipe,
    .pipe_write = write_pipe,
    .pipe_read = read_pipe,
    .pipe_cancel = cancel_pipe,
};
