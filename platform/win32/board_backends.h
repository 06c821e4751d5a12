// The Windows board back ends (platform/board_backend.h says what their slots do).
#pragma once

#include "platform/board_backend.h"

// Virtual boards: named pipes listed in VIRTUAL_BOARDS_VARIABLE; owns \\server\pipe\ names.
extern const BoardBackend named_pipe_board_backend;
// The USB driver's device interfaces through SetupAPI; owns every other name.
extern const BoardBackend setupapi_board_backend;
