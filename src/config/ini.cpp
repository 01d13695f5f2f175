// Home of the configuration record and the reader state.
#include "config/ini.h"

#include <cstring>

TIni INI;
std::uint8_t actual_section = kNoSection;
const char* p_s = nullptr;
std::uint8_t g_index = 0;

void ConfigReset() {
    std::memset(&INI, 0, sizeof INI);
    actual_section = kNoSection;
    p_s = nullptr;
    g_index = 0;
}
