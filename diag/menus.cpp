/*
 * Prints two numbered lists of codes on the console in yellow: the hardware config control codes
 * and the output voltage range options. Each public function prints a heading and then hands its
 * table to one shared template, which numbers the lines from 0. Nothing here reads a choice or
 * keeps state between calls.
 */
#include <cstddef>
#include <cstdio>

#include "diag/diag_internal.h"
#include "diag/diagnostics.h"
#include "console/console.h"

namespace {

// An entry's position is its code, so inserting or moving a line renumbers those after it:
// "Bandwidth LOW", the fifth, prints as <4>.
const char* const HARDWARE_CONFIG_LINES[] = {
    "<%d>    Compound DAC Attenuation 1.00\n",
    "<%d>    Compound DAC Attenuation 0.75\n",
    "<%d>    Compound DAC Attenuation 0.50\n",
    "<%d>    Compound DAC Attenuation 0.25\n",
    "<%d>    Bandwidth LOW\n",
    "<%d>    Bandwidth HIGH\n",
    "<%d>    ADC Gain LOW <0.223>\n",
    "<%d>    ADC Gain HIGH <81>\n",
    "<%d>    Connect for Calibration\n",
    "<%d>    Connect to Output\n",
};

const char* const OUTPUT_RANGE_LINES[] = {
    "<%d>    Offset Voltage\n",
    "<%d>    10V Single Ended\n",
    "<%d>    5V  Singled Ended\n",
    "<%d>    2.5V Single Ended\n",
    "<%d>    20V Differential\n",
    "<%d>    10V Differenial\n",
    "<%d>    5V Differential\n",
    "<%d>    2.5V Differential\n",
    "<%d>    Very Fine 10V SE\n",
    "<%d>    Linearity Cal Mimic\n",
    "<%d>    TEST ALL RANGES\n",
};

// One numbered line per entry, the number being the entry's index.
template <std::size_t N>
void print_numbered_lines(const char* const (&lines)[N], unsigned colour) {
  // N comes from the array's own type, so a table can grow without a count to update.
  for (std::size_t i = 0; i < N; ++i) print_colour_int(colour, lines[i], static_cast<int>(i));
}

}  // namespace

void print_hardware_config_codes() {
  print_colour(COLOUR_YELLOW, "******** Hardware Config Control Codes ***********\n");
  print_numbered_lines(HARDWARE_CONFIG_LINES, COLOUR_YELLOW);
}

void print_output_range_options() {
  print_colour(COLOUR_YELLOW, "******** Output Voltage Range Options ***********\n");
  print_numbered_lines(OUTPUT_RANGE_LINES, COLOUR_YELLOW);
}
