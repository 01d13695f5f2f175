/*
 * Helpers for the configuration tests: Encode writes a text to a temporary file and runs
 * EncodeINIFile on it as the given kind, FirstOtherNonZero scans the global INI record byte by
 * byte so a test can prove a line touched only its field, and FieldNumber reads a 1- or 2-byte
 * field back.
 */
#include "config_fixture.h"

namespace cfgtest {

int ConfigTest::Encode(std::uint8_t kind, const std::string& content, const char* name) {
    const std::string path = temp_.Write(name, content);
    return EncodeINIFile(kind, path.c_str());
}

long FirstOtherNonZero(const void* field, std::size_t width) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&INI);
    const auto* start = static_cast<const unsigned char*>(field);
    // With width 0 no byte is inside, so any non-zero byte of INI counts.
    for (std::size_t i = 0; i < sizeof INI; ++i) {
        const bool inside = bytes + i >= start && bytes + i < start + width;
        if (!inside && bytes[i] != 0) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

std::uint32_t FieldNumber(const void* field, std::size_t width) {
    if (width == 1) {
        return *static_cast<const std::uint8_t*>(field);
    }
    std::uint16_t value;
    std::memcpy(&value, field, sizeof value);
    return value;
}

} // namespace cfgtest
