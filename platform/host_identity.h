// Who and where: the names a recorded run carries when no setting gives them.
#pragma once

#include <string>

std::string plat_host_name();   // empty when the system does not say
std::string plat_login_name();  // empty when the system does not say
