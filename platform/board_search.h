// What a search for the boards looks at, in words for a person who found none there.
#pragma once

#include <string>

// The virtual boards that BENCHSOURCE_VIRTUAL_BOARDS names when it is set (POSIX: the
// folder; Windows: the named pipes' device paths), else the real boards (POSIX: the USB
// ids that mark a board; Windows: the bench source driver's device interfaces), e.g.
// "USB boards with the ids 1209:0001 (BENCHSOURCE_USB_IDS)".
std::string plat_board_search_text();
