// Operator commands that inspect instead of run: the configuration check,
// the usage text and the version.
#pragma once

#include "platform/platform.h"

// Reads the data folder with the agent's own reader and prints, per file,
// what was read and every line the reader ignored and why, then the device
// table the agent would build. Touches neither the service nor the network
// and writes no file. kExitNormal when "balvix.ini" loads, kExitNoConfig
// when it cannot be opened.
int CheckConfiguration();

// Writes one bounded, formatted piece of these commands' output to the
// console or standard output.
void PrintOut(const char* format, ...) PLAT_PRINTF_FORMAT(1, 2);

// Prints the command line's options to standard output.
void PrintUsage();
// Prints the program's name and version to standard output.
void PrintVersion();
