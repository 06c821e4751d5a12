// Setting the process's environment: a program that takes a setting on its command line
// passes it on as the variable the rest of the system reads (platform/settings.h).
#pragma once

// Sets `name` to `value` for this process and the programs it starts; false when the
// system refuses. An empty value reads as unset everywhere the settings are read (on
// Windows the variable is then removed).
bool plat_setenv(const char* name, const char* value);
