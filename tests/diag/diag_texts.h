// The diagnostics program's printed lists, word for word, for the suites that check
// them printed alone and within a session.
#pragma once

#include <string>

namespace diagtest {

// The option list (command 0).
inline const std::string OPTIONS =
    "************* Diagnostics Test Options ****************\n"
    "< 0>    Print Diagnostic Options\n"
    "< 1>    Print Firmware Verison Info\n"
    "< 2>    Test/Cal Jig <, OUT, Ext IRQ>\n"
    "            OUT 0[POS] 1[NEG] 2[DIFF]\n"
    "< 3>    Test Ext IRQ\n"
    "< 4>    Test Source Warm Up <,cycles,seconds>\n"
    "< 5>    Core Timer Test\n"
    "< 6>    Serial Port Test\n"
    "< 7>    Functional Tests\n"
    "< 8>    Test Output Voltage <,99> for table\n"
    "< 9>    Serial Port Read Setup <,0,0,0,0,0>\n"
    "<10>    Serial Port Write Setup <,0,0,0,0,0,0,0>\n"
    "<11>    Disable Serial Port Clock\n"
    "<12>    Enable ADC Clock ,0[disable] ,1[enable]\n"
    "<13>    Hardware Config <,99> for table\n"
    "<14>    Write Offset DAC <,0x0000>\n"
    "<15>    Write Compound DAC <,RNG,0x0000,0x0000>\n"
    "            RNG 0[+/-10V] 1[+/-5V] 2[+/-2.5V] 3[ATE]\n"
    "<16>    Read ADC <,num_avg>\n"
    "<17>    Voltmeter Read\n"
    "<18>    User GP Bits <,b0,b1>\n"
    "<19>    Output a Voltage <,rng,value> \n"
    "<20>    Output Offset Voltage <,value> \n"
    "<21>    Voltage Step <,start,stop,num,cycle,timeout,enable> \n"
    "<22>    Set the Source Date & Time\n"
    "<23>    Read the source Date & Time\n"
    "<24>    Update Boot Flash <,filename>\n"
    "<25>    Default Calibration <,0> EXT <1,> INT <,2> BOTH\n"
    "<26>    Calibration <,0> EXT <,1> INT <,2> BOTH\n"
    "<27>    Upload Cal Factors to File\n"
    "<99>    Quit Diagnostics\n";

// The hardware configuration codes (command 13 with 99).
inline const std::string CONFIG_TABLE =
    "******** Hardware Config Control Codes ***********\n"
    "<0>    Compound DAC Attenuation 1.00\n"
    "<1>    Compound DAC Attenuation 0.75\n"
    "<2>    Compound DAC Attenuation 0.50\n"
    "<3>    Compound DAC Attenuation 0.25\n"
    "<4>    Bandwidth LOW\n"
    "<5>    Bandwidth HIGH\n"
    "<6>    ADC Gain LOW <0.223>\n"
    "<7>    ADC Gain HIGH <81>\n"
    "<8>    Connect for Calibration\n"
    "<9>    Connect to Output\n";

// The output voltage ranges (command 8 with a selector outside 0 to 10).
inline const std::string RANGE_TABLE =
    "******** Output Voltage Range Options ***********\n"
    "<0>    Offset Voltage\n"
    "<1>    10V Single Ended\n"
    "<2>    5V  Singled Ended\n"
    "<3>    2.5V Single Ended\n"
    "<4>    20V Differential\n"
    "<5>    10V Differenial\n"
    "<6>    5V Differential\n"
    "<7>    2.5V Differential\n"
    "<8>    Very Fine 10V SE\n"
    "<9>    Linearity Cal Mimic\n"
    "<10>    TEST ALL RANGES\n";

}  // namespace diagtest
