/*
 * Opens libpq at run time and fills a table with its functions, looked up by name, so that callers
 * go through the table instead of linking to the library. One attempt is made per process, and its
 * outcome, the table or the failure text, stays in statics that all callers share.
 */
#include "results/store/libpq_library.h"

#include <dlfcn.h>

#include <mutex>

namespace {

// The runtime package's soname: the one ABI the declarations are compiled against.
constexpr const char* LIBPQ_NAME = "libpq.so.5";

template <typename Function>
bool resolve(void* library, const char* name, Function* function, std::string* error) {
  *function = reinterpret_cast<Function>(dlsym(library, name));
  if (*function == nullptr) *error = std::string(LIBPQ_NAME) + " has no " + name;
  return *function != nullptr;
}

bool load(LibpqFunctions* f, std::string* error) {
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps the
  // library's symbols out of the lookups of libraries loaded afterwards.
  void* library = dlopen(LIBPQ_NAME, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    *error = "PostgreSQL client library not loaded: " + std::string(reason != nullptr ? reason : LIBPQ_NAME);
    return false;
  }
#define BENCH_RESOLVE(name) resolve(library, #name, &f->name, error)
  // The chain stops at the first name not found, so the error names that one and the fields after
  // it stay null.
  bool all = BENCH_RESOLVE(PQconnectStartParams) && BENCH_RESOLVE(PQconnectPoll) && BENCH_RESOLVE(PQsetnonblocking) &&
             BENCH_RESOLVE(PQstatus) && BENCH_RESOLVE(PQsocket) && BENCH_RESOLVE(PQerrorMessage) &&
             BENCH_RESOLVE(PQfinish) && BENCH_RESOLVE(PQsendQuery) && BENCH_RESOLVE(PQsendQueryParams) &&
             BENCH_RESOLVE(PQflush) && BENCH_RESOLVE(PQconsumeInput) && BENCH_RESOLVE(PQisBusy) &&
             BENCH_RESOLVE(PQgetResult) && BENCH_RESOLVE(PQresultStatus) && BENCH_RESOLVE(PQresultErrorField) &&
             BENCH_RESOLVE(PQresultErrorMessage) && BENCH_RESOLVE(PQntuples) && BENCH_RESOLVE(PQgetvalue) &&
             BENCH_RESOLVE(PQgetisnull) && BENCH_RESOLVE(PQclear);
#undef BENCH_RESOLVE
  // Kept loaded either way: a connection may outlive any one store.
  return all;
}

}  // namespace

const LibpqFunctions* libpq_functions(std::string* error) {
  static LibpqFunctions functions{};
  static std::string failure;
  static bool loaded = false;
  static std::once_flag once;
  // Threads that arrive together wait here for the single load; a failure is remembered, not
  // retried.
  std::call_once(once, [] { loaded = load(&functions, &failure); });
  if (!loaded) *error = failure;
  return loaded ? &functions : nullptr;
}
