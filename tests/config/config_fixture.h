// Shared fixture of the configuration tests: a fresh record and a
// temporary folder for the files a test writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "config/ini.h"
#include "support/reset.h"
#include "support/temp_folder.h"

namespace cfgtest {

using support::TempFolder;

// Every test starts with a zero record and reader state.
class ConfigTest : public ::testing::Test {
  protected:
    void SetUp() override { support::ResetProcessState(); }
    void TearDown() override { support::ResetProcessState(); }

    // Writes `content` as a file and reads it as `kind`; the reader's result.
    int Encode(std::uint8_t kind, const std::string& content, const char* name = "test.ini");

    TempFolder temp_{"config"};
};

// Index of the first byte of INI that differs from zero outside
// [field, field + width), or -1 when there is none.
long FirstOtherNonZero(const void* field, std::size_t width);

// The number held in a 1- or 2-byte field.
std::uint32_t FieldNumber(const void* field, std::size_t width);

// The bytes of a text field, all of them.
inline std::string FieldBytes(const char* field, std::size_t width) {
    return std::string(field, width);
}
// A text padded with NUL bytes to `width`.
inline std::string Padded(const std::string& text, std::size_t width) {
    std::string out = text.substr(0, width);
    out.resize(width, '\0');
    return out;
}

} // namespace cfgtest
