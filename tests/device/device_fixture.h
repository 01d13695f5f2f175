// Shared fixture of the device tests: a clean table with records on the
// C heap (DeviceTableReset frees them), and builders for the two kinds of
// gateway data block.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/device.h"
#include "diag/trace.h"
#include "support/record.h"
#include "support/reset.h"

class DeviceTest : public ::testing::Test {
  protected:
    void SetUp() override { support::ResetProcessState(); }
    void TearDown() override { support::ResetProcessState(); }

    // A configured gateway unit of the family in `slot`.
    static TDevice& AddUnit(int slot, std::uint8_t type, std::uint16_t number = 1,
                            std::uint8_t connection = kConnectionGateway) {
        return support::AddStartupRecord(slot, {.name = "UPS " + std::to_string(slot),
                                                .device_number = number,
                                                .device_type = type,
                                                .connection = connection});
    }

    static void Decode(int slot, const std::vector<unsigned char>& block) {
        analyze_datavorta(block.data(), static_cast<std::uint16_t>(slot), SM_DEV[slot],
                          static_cast<std::uint16_t>(block.size()));
    }

    static std::string Text(const char* field, size_t width) {
        return std::string(field, strnlen(field, width));
    }
};

#define FIELD_TEXT(dev, field) DeviceTest::Text((dev).field, sizeof((dev).field))

// A KORAX data block: raw bytes, 16-bit values little-endian. The link
// hands over a zeroed 256-byte receive buffer.
struct KoraxBlock {
    std::vector<unsigned char> b = std::vector<unsigned char>(256, 0);
    KoraxBlock& Put8(size_t pos, unsigned value) {
        b[pos] = static_cast<unsigned char>(value);
        return *this;
    }
    KoraxBlock& Put16(size_t pos, unsigned value) {
        b[pos] = static_cast<unsigned char>(value & 0xFF);
        b[pos + 1] = static_cast<unsigned char>(value >> 8);
        return *this;
    }
    KoraxBlock& PutText(size_t pos, const char* text) {
        memcpy(&b[pos], text, strlen(text));
        return *this;
    }
};

// The digit characters of a base-16 number: 0x30 + each digit.
inline std::string Digits(unsigned value, int count) {
    std::string out(static_cast<size_t>(count), '0');
    for (int i = count - 1; i >= 0; --i, value >>= 4)
        out[static_cast<size_t>(i)] = static_cast<char>(0x30 + (value & 0xF));
    return out;
}

// A VELDA frame: STX, two unread characters, the kind, L, the data from
// position 7 (filled with '0' up to `data_size` characters), ETX.
struct VeldaFrame {
    std::string f;
    explicit VeldaFrame(const char* kind, const char* length = "00", size_t data_size = 58) {
        f = std::string("\x02") + "01" + kind + length + std::string(data_size, '0');
    }
    VeldaFrame& Put(size_t pos, const std::string& text) {
        if (f.size() < pos + text.size())
            f.resize(pos + text.size(), '0');
        f.replace(pos, text.size(), text);
        return *this;
    }
    std::string Bytes() const { return f + "\x03"; }
};

inline std::vector<unsigned char> Block(const std::string& bytes) {
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}
