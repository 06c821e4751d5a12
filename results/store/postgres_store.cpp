#include "results/store/results_store.h"

std::unique_ptr<ResultsStore> open_postgres_store(const std::string& url, int* status, std::string* error) {
  *status = STORE_UNREACHABLE;
  *error = url.empty() ? "no server" : "PostgreSQL store not available";
  return nullptr;
}
