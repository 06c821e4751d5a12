/*
 * Sets an environment variable, replacing any existing value; false when setenv fails.
 */
#include <cstdlib>

#include "platform/environment.h"

bool plat_setenv(const char* name, const char* value) { return setenv(name, value, 1) == 0; }
