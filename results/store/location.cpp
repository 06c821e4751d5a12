/*
 * Reads from the environment where results are kept, and opens the store of that kind. The
 * location is taken first, then passed to one of two open functions, which share a helper and
 * differ only for SQLite. Alternative file paths are derived separately, from a store's path and a
 * run's id.
 */
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/settings.h"
#include "results/store/results_store.h"

// Unset and empty both give the default SQLite path. Only the exact text `off` turns recording
// off: `OFF` is taken as an SQLite path, as is other text without a PostgreSQL prefix.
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
    // These openers take no status, so a null from them leaves `failed` as set above.
    store = existing ? open_readable_sqlite_store(location.where, error) : open_sqlite_store(location.where, error);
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

std::vector<std::string> fallback_store_paths(const std::string& store, const std::string& run_id) {
  std::filesystem::path path(store);
  std::filesystem::path beside = path;
  // `data/results.sqlite` gives `data/results.fallback.sqlite`, in the same directory.
  beside.replace_filename(path.stem().string() + ".fallback" + path.extension().string());
  std::vector<std::string> paths = {beside.string()};
  std::error_code failed;
  std::filesystem::path temporary = std::filesystem::temp_directory_path(failed);
  // The run's own random id names the file, so that no one can have put one there first.
  if (!failed) paths.push_back((temporary / ("benchsource-run-" + run_id + ".sqlite")).string());
  return paths;
}
