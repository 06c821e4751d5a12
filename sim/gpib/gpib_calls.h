// The NI-488.2 calls of the simulator's GPIB library, apart from how it reaches the
// simulator: each device descriptor is one connection to the bus, each call one request
// and one reply on it. A platform's file supplies the connection (below) and the exported
// status words, and exports the calls under the names and calling convention its
// platform's library uses.
#pragma once

#include <cstddef>

namespace simgpib {

// One connection to the bus, the platform's own.
struct Link;
// Connects to the simulator named in the environment; nullptr when there is none.
Link* open_link();
// Move exactly `length` bytes, or fail.
bool send_on(Link* link, const void* buffer, std::size_t length);
bool receive_on(Link* link, void* buffer, std::size_t length);
void close_link(Link* link);

enum class Failure { link_lost, bad_descriptor, no_free_descriptor };
// The system's error code for a failure, left in ibcntl with EDVR.
long failure_code(Failure failure);

// The library's exported status words.
struct StatusWords {
  int& ibsta;
  int& iberr;
  long& ibcntl;
};
extern const StatusWords status_words;

int call_ibdev(int board, int pad, int sad, int tmo, int eot, int eos);
int call_ibclr(int ud);
int call_ibwrt(int ud, const void* buffer, long count);
int call_ibrd(int ud, void* buffer, long count);
int call_ibonl(int ud, int v);

}  // namespace simgpib
