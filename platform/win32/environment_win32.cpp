// The C runtime's copy of the environment, which getenv reads (SetEnvironmentVariable
// alone would leave it as it was).
#include <cstdlib>

#include "platform/environment.h"

bool plat_setenv(const char* name, const char* value) { return _putenv_s(name, value) == 0; }
