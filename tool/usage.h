// benchtool's usage text, made from the switch table.
#pragma once

// `brief` leaves out the examples.
void print_usage(bool brief);
