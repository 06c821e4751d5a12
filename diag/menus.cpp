#include <cstddef>

#include "diag/diagnostics.h"
#include "console/console.h"

namespace {

struct OptionRow {
  int number;  // -1: a continuation line without a number
  const char* format;
  unsigned colour;
};

const OptionRow OPTION_ROWS[] = {
    {0, "<%2d>    Print Diagnostic Options\n", COLOUR_WHITE},
    {1, "<%2d>    Print Firmware Verison Info\n", COLOUR_WHITE},
    {2, "<%2d>    Test/Cal Jig <, OUT, Ext IRQ>\n", COLOUR_WHITE},
    {-1, "            OUT 0[POS] 1[NEG] 2[DIFF]\n", COLOUR_WHITE},
    {3, "<%2d>    Test Ext IRQ\n", COLOUR_WHITE},
    {4, "<%2d>    Test Source Warm Up <,cycles,seconds>\n", COLOUR_WHITE},
    {5, "<%2d>    Core Timer Test\n", COLOUR_GREEN},
    {6, "<%2d>    Serial Port Test\n", COLOUR_GREEN},
    {7, "<%2d>    Functional Tests\n", COLOUR_GREEN},
    {8, "<%2d>    Test Output Voltage <,99> for table\n", COLOUR_GREEN},
    {9, "<%2d>    Serial Port Read Setup <,0,0,0,0,0>\n", COLOUR_WHITE},
    {10, "<%2d>    Serial Port Write Setup <,0,0,0,0,0,0,0>\n", COLOUR_WHITE},
    {11, "<%2d>    Disable Serial Port Clock\n", COLOUR_WHITE},
    {12, "<%2d>    Enable ADC Clock ,0[disable] ,1[enable]\n", COLOUR_WHITE},
    {13, "<%2d>    Hardware Config <,99> for table\n", COLOUR_CYAN},
    {14, "<%2d>    Write Offset DAC <,0x0000>\n", COLOUR_CYAN},
    {15, "<%2d>    Write Compound DAC <,RNG,0x0000,0x0000>\n", COLOUR_CYAN},
    {-1, "            RNG 0[+/-10V] 1[+/-5V] 2[+/-2.5V] 3[ATE]\n", COLOUR_CYAN},
    {16, "<%2d>    Read ADC <,num_avg>\n", COLOUR_CYAN},
    {17, "<%2d>    Voltmeter Read\n", COLOUR_CYAN},
    {18, "<%2d>    User GP Bits <,b0,b1>\n", COLOUR_CYAN},
    {19, "<%2d>    Output a Voltage <,rng,value> \n", COLOUR_CYAN},
    {20, "<%2d>    Output Offset Voltage <,value> \n", COLOUR_CYAN},
    {21, "<%2d>    Voltage Step <,start,stop,num,cycle,timeout,enable> \n", COLOUR_CYAN},
    {22, "<%2d>    Set the Source Date & Time\n", COLOUR_WHITE},
    {23, "<%2d>    Read the source Date & Time\n", COLOUR_WHITE},
    {24, "<%2d>    Update Boot Flash <,filename>\n", COLOUR_WHITE},
    {25, "<%2d>    Default Calibration <,0> EXT <1,> INT <,2> BOTH\n", COLOUR_GREEN},
    {26, "<%2d>    Calibration <,0> EXT <,1> INT <,2> BOTH\n", COLOUR_GREEN},
    {27, "<%2d>    Upload Cal Factors to File\n", COLOUR_GREEN},
    {99, "<%2d>    Quit Diagnostics\n", COLOUR_MAGENTA},
};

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
  for (std::size_t i = 0; i < N; ++i) print_colour_int(colour, lines[i], static_cast<int>(i));
}

}  // namespace

void print_diagnostic_options() {
  print_colour(COLOUR_WHITE, "************* Diagnostics Test Options ****************\n");
  for (const OptionRow& row : OPTION_ROWS) {
    if (row.number < 0) {
      print_colour(row.colour, row.format);
    } else {
      print_colour_int(row.colour, row.format, row.number);
    }
  }
}

void print_hardware_config_codes() {
  print_colour(COLOUR_YELLOW, "******** Hardware Config Control Codes ***********\n");
  print_numbered_lines(HARDWARE_CONFIG_LINES, COLOUR_YELLOW);
}

void print_output_range_options() {
  print_colour(COLOUR_YELLOW, "******** Output Voltage Range Options ***********\n");
  print_numbered_lines(OUTPUT_RANGE_LINES, COLOUR_YELLOW);
}
