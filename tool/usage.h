// benchtool's usage text, made from the switch rows it is given.
#pragma once

#include <span>

#include "tool/switches.h"

// `brief` leaves out the examples.
void print_usage(std::span<const SwitchRow> rows, bool brief);
