/*
 * Takes the host and login names from the environment; an unset variable gives an empty string.
 */
#include <cstdlib>

#include "platform/host_identity.h"

namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::string plat_host_name() { return variable("COMPUTERNAME"); }

std::string plat_login_name() { return variable("USERNAME"); }
