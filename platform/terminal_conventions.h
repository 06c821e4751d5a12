// The environment's word on colour and cursor sequences, the same for every stream.
#pragma once

// False when NO_COLOR is set to a non-empty value or TERM is "dumb": then no colour or
// cursor sequence is written, even to a terminal.
bool plat_environment_allows_sequences();
