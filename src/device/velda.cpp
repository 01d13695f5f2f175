// VELDA units: the status summary and text from the status characters of
// the last RS frame.
#include <cstdio>

#include "device/device.h"
#include "device/fields.h"

namespace {

constexpr std::uint16_t kMinutesNotReported = 0xFFFF;

// Status character bits (the characters are digits, their low four bits
// carry the flags).
constexpr std::uint8_t kS0LowBattery = 0x01; // counts only with kS0AcFail
constexpr std::uint8_t kS0AcFail = 0x02;
constexpr std::uint8_t kS0NotStandby = 0x08;
constexpr std::uint8_t kS1LineInteractive = 0x04;
constexpr std::uint8_t kS1Bypass = 0x08;
constexpr std::uint8_t kS4Bit1 = 0x02;
constexpr std::uint8_t kS4Overload = 0x04;
constexpr std::uint8_t kS4Bit3 = 0x08;

} // namespace

void prepocet_Velda_stat(std::uint16_t slot) {
    if (slot >= kMaxDevices || SM_DEV[slot] == nullptr) {
        return;
    }
    TDevice& dev = *SM_DEV[slot];
    const std::uint8_t s0 = dev.state_bytes[0];
    const std::uint8_t s1 = dev.state_bytes[1];
    const std::uint8_t s4 = dev.state_bytes[4];
    const bool ac_fail = (s0 & kS0AcFail) != 0;
    const bool low_battery = ac_fail && (s0 & kS0LowBattery) != 0;
    const bool standby = (s0 & kS0NotStandby) == 0;

    // Later rules take precedence.
    char text[sizeof dev.status_text + 1];
    snprintf(text, sizeof text, "On Line");
    if (s1 & kS1LineInteractive) {
        snprintf(text, sizeof text, "Line Interactive");
    }
    if (ac_fail) {
        if (dev.remaining_minutes == kMinutesNotReported) {
            snprintf(text, sizeof text, "AC Fail !");
        } else {
            snprintf(text, sizeof text, "%s %s %u %s", "AC Fail !", "Remaining",
                     unsigned{dev.remaining_minutes}, "min");
        }
    }
    if (low_battery) {
        snprintf(text, sizeof text, "AC Fail, Low Battery !");
    }
    if (standby) {
        snprintf(text, sizeof text, "Standby");
    }
    if (s1 & kS1Bypass) {
        snprintf(text, sizeof text, "On Bypass");
    }
    if (s4 & kS4Overload) {
        snprintf(text, sizeof text, "Overload");
    }

    std::uint8_t bits = 0;
    if (s4 & kS4Overload) {
        bits |= kVeldaSumOverload;
    }
    if (low_battery) {
        bits |= kVeldaSumAcFailLowBattery;
    }
    if (ac_fail) {
        bits |= kVeldaSumAcFail;
    }
    if (s1 & kS1Bypass) {
        bits |= kVeldaSumBypass;
    }
    if (s4 & kS4Bit3) {
        bits |= kVeldaSumS4Bit3;
    }
    if (standby) {
        bits |= kVeldaSumStandby;
    }
    if (s4 & kS4Bit1) {
        bits |= kVeldaSumS4Bit1;
    }

    // The unit's 16-bit status word: nothing in a VELDA block fills it, so
    // it is 0 and so are the fields copied from it.
    const std::uint16_t status_value = 0;
    dev.status_word = status_value & 0xFF;
    dev.status_flags[2] = (status_value >> 9) & 1u;
    dev.status_flags[3] = (status_value >> 2) & 1u;
    dev.status_flags[4] = (status_value >> 1) & 1u;
    dev.status_flags[7] = status_value & 1u;

    dev.summary_bits = bits;
    CopyTextField(dev.status_text, sizeof dev.status_text, text, sizeof text);
    PublishStatusHeader(dev);
}
