#include <cstdlib>
#include <cstring>

#include "platform/settings.h"
#include "results/store/results_store.h"

StoreLocation results_location() {
  const char* value = std::getenv(RESULTS_VARIABLE);
  if (value == nullptr || *value == '\0') return {StoreKind::sqlite, DEFAULT_RESULTS_PATH};
  if (std::strcmp(value, "off") == 0) return {StoreKind::off, ""};
  if (std::strncmp(value, "postgresql://", 13) == 0 || std::strncmp(value, "postgres://", 11) == 0) {
    return {StoreKind::postgres, value};
  }
  return {StoreKind::sqlite, value};
}

namespace {

std::unique_ptr<ResultsStore> open_location(const StoreLocation& location, bool existing, StoreStatus* status,
                                            std::string* error) {
  *status = StoreStatus::failed;
  std::unique_ptr<ResultsStore> store;
  if (location.kind == StoreKind::postgres) {
    store = open_postgres_store(location.where, status, error);
  } else if (location.kind == StoreKind::sqlite) {
    store = existing ? open_existing_sqlite_store(location.where, error) : open_sqlite_store(location.where, error);
  } else {
    *error = "recording is off";
  }
  if (store != nullptr) *status = StoreStatus::ok;
  return store;
}

}  // namespace

std::unique_ptr<ResultsStore> open_store(const StoreLocation& location, StoreStatus* status, std::string* error) {
  return open_location(location, false, status, error);
}

std::unique_ptr<ResultsStore> open_existing_store(const StoreLocation& location, StoreStatus* status,
                                                  std::string* error) {
  return open_location(location, true, status, error);
}
