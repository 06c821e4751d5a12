#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/host_identity.h"

std::string plat_host_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string plat_login_name() {
  // The account the process runs as; a login name set in the environment may be stale.
  if (const passwd* entry = getpwuid(geteuid()); entry != nullptr && entry->pw_name != nullptr) return entry->pw_name;
  const char* user = std::getenv("USER");
  return user != nullptr ? user : "";
}
