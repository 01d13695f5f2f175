// KORAX units: the raw data block is decoded into the record and the
// unit's status is computed from its status and alarm bytes.
#include <cstdio>
#include <cstring>

#include "device/device.h"
#include "device/fields.h"

namespace {

// Positions in the KORAX data block.
constexpr size_t kPosRating = 2;
constexpr size_t kPosFirmware = 4;
constexpr size_t kPosRemaining = 6;
constexpr size_t kPosReading10 = 8;
constexpr size_t kPosReading01 = 9;
constexpr size_t kPosReading13 = 11;
constexpr size_t kPosClock = 12;
constexpr size_t kPosReading14 = 18;
constexpr size_t kPosState = 19;
constexpr size_t kStateCount = 12;
constexpr size_t kPosStatus = 31;
constexpr size_t kPosAlarm = 32;
constexpr size_t kAlarmCount = 3;
constexpr size_t kPosVoltage = 35;
constexpr size_t kPosCurrent = 38;
constexpr size_t kPosReading02 = 41;
constexpr size_t kPosReading11 = 43;
constexpr size_t kPosReading12 = 45;
constexpr size_t kPosReading12Scale = 47;
constexpr size_t kPosReading15 = 48;
constexpr size_t kPosReading31 = 51;
constexpr size_t kPosReading03 = 59;
constexpr size_t kPosLoad = 62;
constexpr size_t kPosReading06 = 65;
constexpr size_t kPosReading09 = 68;
constexpr size_t kPosPowerDivisor = 73;
constexpr size_t kPosReading18 = 74;
constexpr size_t kPosReading19 = 76;
constexpr size_t kPosReading25 = 83;
constexpr size_t kPosDateYear = 91; // four characters
constexpr size_t kPosReading29 = 95;
constexpr size_t kPosDateMonth = 96; // two characters
constexpr size_t kPosReading30 = 98;
constexpr size_t kPosDateDay = 99; // two characters

// Units of 100 kVA and more have these state bits cleared: they carry no
// meaning for the large models.
constexpr size_t kPosStateLargeA = 20;
constexpr std::uint8_t kStateLargeMaskA = 0x08;
constexpr size_t kPosStateLargeB = 24;
constexpr std::uint8_t kStateLargeMaskB = 0x04;
constexpr unsigned kLargeUnitKva = 81;

// Rating codes are tenths of kVA; three-phase units add this offset.
constexpr unsigned kThreePhaseOffset = 3000;
constexpr unsigned kRatingToKva = 10;
constexpr unsigned kVaPerRatingUnit = 100;
constexpr unsigned kRatedCurrentDivisor = 690;
// Rating-code bit that tells the power figures are already active power.
constexpr unsigned kRatingActivePowerBit = 0x04;
constexpr double kPowerFactor = 0.9;

// A state bit that does not count as a state.
constexpr std::uint8_t kStateIgnoredBit = 0x02;
constexpr size_t kPosStateIgnored = 20;

constexpr std::uint16_t Keep16(unsigned value) {
    return static_cast<std::uint16_t>(value);
}

// What the rating code tells the later steps.
struct Rating {
    bool single_phase;
    std::uint32_t rated_va;
    std::uint32_t rated_current; // per phase
};

// Rating code, rated powers, their texts and the family's option code.
Rating DecodeRating(TDevice& dev, const unsigned char* b) {
    dev.rating_code = Le16(b, kPosRating);
    const bool single_phase = dev.rating_code < kThreePhaseOffset;
    unsigned kva;
    if (single_phase) {
        kva = dev.rating_code / kRatingToKva;
        dev.rated_power = Keep16(kva);
        snprintf(dev.rating_text_1ph, sizeof dev.rating_text_1ph, "%u kVA", kva);
        dev.rating_text_3ph[0] = '\0';
    } else {
        kva = (dev.rating_code - kThreePhaseOffset) / kRatingToKva;
        dev.rated_power = Keep16(kva);
        dev.rating_text_1ph[0] = '\0';
        snprintf(dev.rating_text_3ph, sizeof dev.rating_text_3ph, "%u kVA", kva);
    }
    dev.rated_active_power = Keep16(dev.rated_power * 8000u / 10000u);

    dev.option_code[0] = single_phase ? '3' : '4';
    dev.option_code[1] = '3';
    dev.option_code[6] = '2';

    const std::uint32_t rated_va = single_phase
                                       ? std::uint32_t{dev.rating_code} * kVaPerRatingUnit
                                       : std::uint32_t{dev.rating_code} * kVaPerRatingUnit -
                                             kThreePhaseOffset * kVaPerRatingUnit;
    return Rating{single_phase, rated_va, rated_va / kRatedCurrentDivisor};
}

// Edits the block itself: every later reader, the kept frame included, sees
// the cleared bits.
void ClearLargeUnitStateBits(unsigned char* b, std::uint16_t rated_power) {
    if (rated_power < kLargeUnitKva) {
        return;
    }
    b[kPosStateLargeA] &= static_cast<unsigned char>(~kStateLargeMaskA);
    b[kPosStateLargeB] &= static_cast<unsigned char>(~kStateLargeMaskB);
}

// Firmware number, and the first five characters of the version text as
// "dd.dd"; the rest of the text is left as it is.
void DecodeFirmware(TDevice& dev, const unsigned char* b) {
    dev.firmware_number = Le16(b, kPosFirmware);
    const unsigned fw = dev.firmware_number;
    dev.version_text[0] = static_cast<char>('0' + fw / 1000 % 10);
    dev.version_text[1] = static_cast<char>('0' + fw / 100 % 10);
    dev.version_text[2] = '.';
    dev.version_text[3] = static_cast<char>('0' + fw / 10 % 10);
    dev.version_text[4] = static_cast<char>('0' + fw % 10);
}

// Voltages, currents, powers, loads and the other per-phase readings; a
// single-phase unit has no second and third phase for the last ones.
void DecodePhasesAndPowers(TDevice& dev, const unsigned char* b, const Rating& rating) {
    std::uint16_t* const voltage[3] = {&dev.voltage_1, &dev.voltage_2, &dev.voltage_3};
    std::uint16_t* const current[3] = {&dev.current_1, &dev.current_2, &dev.current_3};
    for (size_t k = 0; k < 3; ++k) {
        *voltage[k] = Keep16(b[kPosVoltage + k] * 230u / 100u);
        *current[k] = Keep16(b[kPosCurrent + k] * rating.rated_current / 100u);
    }

    dev.reading_03 = b[kPosReading03];
    dev.reading_04 = b[kPosReading03 + 1];
    dev.reading_05 = b[kPosReading03 + 2];

    const std::uint8_t divisor = b[kPosPowerDivisor];
    if (divisor == 0) {
        dev.power_1 = dev.power_2 = dev.power_3 = 0;
    } else {
        const std::uint32_t q = rating.rated_va / divisor;
        dev.power_1 = Keep16(b[kPosLoad] * q / (rating.single_phase ? 100u : 300u));
        dev.power_2 = Keep16(b[kPosLoad + 1] * q / 300u);
        dev.power_3 = Keep16(b[kPosLoad + 2] * q / 300u);
    }
    if ((dev.rating_code & kRatingActivePowerBit) == 0) {
        dev.power_1 = static_cast<std::uint16_t>(dev.power_1 * kPowerFactor);
        dev.power_2 = static_cast<std::uint16_t>(dev.power_2 * kPowerFactor);
        dev.power_3 = static_cast<std::uint16_t>(dev.power_3 * kPowerFactor);
    }

    dev.load_percent_1 = b[kPosLoad];
    dev.load_percent_2 = b[kPosLoad + 1];
    dev.load_percent_3 = b[kPosLoad + 2];

    dev.reading_06 = Keep16(3u * b[kPosReading06]);
    dev.reading_07 = rating.single_phase ? 0 : Keep16(3u * b[kPosReading06 + 1]);
    dev.reading_08 = rating.single_phase ? 0 : Keep16(3u * b[kPosReading06 + 2]);
}

// The readings passed on as received, and the remaining battery time.
void DecodeReadings(TDevice& dev, const unsigned char* b) {
    dev.reading_01 = Le16(b, kPosReading01);
    dev.reading_02 = Le16(b, kPosReading02);
    dev.reading_09 = Le16(b, kPosReading09);
    dev.remaining_minutes = Le16(b, kPosRemaining);
    dev.reading_10 = b[kPosReading10];
    dev.reading_11 = Le16(b, kPosReading11);

    // A scale byte of 0 means the value is sent in tenths of its unit.
    dev.reading_12 = Le16(b, kPosReading12);
    if (b[kPosReading12Scale] == 0) {
        dev.reading_12 = Keep16(dev.reading_12 * 10u);
    }
    dev.reading_12_scale = b[kPosReading12Scale];

    dev.reading_13 = b[kPosReading13];
    dev.reading_14 = b[kPosReading14];
    dev.reading_15 = b[kPosReading15];
    dev.reading_16 = b[kPosReading15 + 1];
    dev.reading_17 = b[kPosReading15 + 2];
    dev.reading_18 = Le16(b, kPosReading18);
    std::uint16_t* const r19[6] = {&dev.reading_19, &dev.reading_20, &dev.reading_21,
                                   &dev.reading_22, &dev.reading_23, &dev.reading_24};
    for (size_t k = 0; k < 6; ++k) {
        *r19[k] = b[kPosReading19 + k];
    }
    dev.reading_25 = Le16(b, kPosReading25);
    dev.reading_26 = Le16(b, kPosReading25 + 2);
    dev.reading_27 = Le16(b, kPosReading25 + 4);
    dev.reading_28 = Le16(b, kPosReading25 + 6);
    dev.reading_29 = b[kPosReading29];
    dev.reading_30 = b[kPosReading30];
    dev.reading_31 = Le16(b, kPosReading31);
    dev.reading_32 = Le16(b, kPosReading31 + 2);
    dev.reading_33 = Le16(b, kPosReading31 + 4);
    dev.reading_34 = Le16(b, kPosReading31 + 6);
}

// The unit's clock bytes and date characters, each also as text.
void DecodeClockAndDate(TDevice& dev, const unsigned char* b) {
    memcpy(dev.clock_bytes, b + kPosClock, sizeof dev.clock_bytes);
    const unsigned char* clk = b + kPosClock; // s, min, h, day, month, year
    // A byte above 99 makes the text longer than its field: it is cut there.
    char clock[32];
    snprintf(clock, sizeof clock, "%02u.%02u.%02u %02u:%02u:%02u", unsigned{clk[3]},
             unsigned{clk[4]}, unsigned{clk[5]}, unsigned{clk[2]}, unsigned{clk[1]},
             unsigned{clk[0]});
    CopyTextField(dev.clock_text, sizeof dev.clock_text - 1, clock, sizeof clock);
    dev.clock_text[sizeof dev.clock_text - 1] = '\0';

    // Year, month and day characters.
    const unsigned char date_order[8] = {
        b[kPosDateYear],  b[kPosDateYear + 1],  b[kPosDateYear + 2], b[kPosDateYear + 3],
        b[kPosDateMonth], b[kPosDateMonth + 1], b[kPosDateDay],      b[kPosDateDay + 1]};
    memcpy(dev.date_chars, date_order, sizeof dev.date_chars);
    snprintf(dev.date_text, sizeof dev.date_text, "%c%c.%c%c.%c%c%c%c", b[kPosDateDay],
             b[kPosDateDay + 1], b[kPosDateMonth], b[kPosDateMonth + 1], b[kPosDateYear],
             b[kPosDateYear + 1], b[kPosDateYear + 2], b[kPosDateYear + 3]);
}

// The status, alarm and state bytes as received, with their hex texts.
void DecodeAlarmsAndStates(TDevice& dev, const unsigned char* b) {
    const std::uint8_t status = b[kPosStatus];
    const unsigned char* alarm = b + kPosAlarm;
    const unsigned char* state = b + kPosState;
    dev.status_word = status;
    memcpy(dev.alarm_bytes, alarm, kAlarmCount);
    snprintf(dev.alarm_text, sizeof dev.alarm_text, "a=%02X%02X-%02X%02X", unsigned{status},
             unsigned{alarm[0]}, unsigned{alarm[1]}, unsigned{alarm[2]});
    memcpy(dev.state_bytes, state, kStateCount);
    snprintf(dev.state_text, sizeof dev.state_text,
             "s=%02X%02X c=%02X%02X b=%02X%02X r=%02X%02X-%02X i=%02X%02X-%02X", unsigned{state[0]},
             unsigned{state[1]}, unsigned{state[2]}, unsigned{state[3]}, unsigned{state[4]},
             unsigned{state[5]}, unsigned{state[6]}, unsigned{state[7]}, unsigned{state[8]},
             unsigned{state[9]}, unsigned{state[10]}, unsigned{state[11]});
}

// One byte per status bit, and whether any alarm or state is raised.
void DecodeFlags(TDevice& dev, const unsigned char* b) {
    const std::uint8_t status = b[kPosStatus];
    const unsigned char* alarm = b + kPosAlarm;
    for (unsigned k = 0; k < 8; ++k) {
        dev.status_flags[k] = (status >> k) & 1u;
    }
    dev.any_alarm = (status | alarm[0] | alarm[1] | alarm[2]) != 0;
    bool any_state = false;
    for (size_t k = 0; k < kStateCount; ++k) {
        std::uint8_t value = b[kPosState + k];
        if (kPosState + k == kPosStateIgnored) {
            value &= static_cast<std::uint8_t>(~kStateIgnoredBit);
        }
        any_state = any_state || value != 0;
    }
    dev.any_state = any_state;
}

// The summary bits and the status text; needs the remaining battery time
// already decoded.
void ComputeStatusText(TDevice& dev, const unsigned char* b) {
    const std::uint8_t status = b[kPosStatus];
    const unsigned char* alarm = b + kPosAlarm;

    // Later rules take precedence.
    char text[sizeof dev.status_text + 1];
    snprintf(text, sizeof text, "On Line");
    if (status & kKoraxStatusOverload) {
        snprintf(text, sizeof text, "Overload");
    }
    if ((status & kKoraxStatusBypass) || (alarm[0] & kKoraxAlarm0Bypass) ||
        (alarm[1] & kKoraxAlarm1Bypass)) {
        snprintf(text, sizeof text, "On Bypass");
    }
    if (status & kKoraxStatusOnBattery) {
        snprintf(text, sizeof text, "%s %s %u %s", "AC Fail !", "Remaining",
                 unsigned{dev.remaining_minutes}, "min");
    }
    if (status & kKoraxStatusLowBattery) {
        snprintf(text, sizeof text, "%s",
                 (status & kKoraxStatusOnBattery) ? "AC Fail, Low Battery !" : "Low Battery !");
    }

    dev.summary_bits = status;
    CopyTextField(dev.status_text, sizeof dev.status_text, text, sizeof text);
}

} // namespace

void prepocet_KORAX_stat(std::uint16_t slot, const unsigned char* data, TDevice* record) {
    TDevice* dev = record;
    if (dev == nullptr) {
        if (slot >= kMaxDevices) {
            return;
        }
        dev = SM_DEV[slot];
    }
    if (dev == nullptr || data == nullptr) {
        return;
    }

    // A private copy: the rule for large units edits the block.
    unsigned char b[kKoraxFrameSize];
    memcpy(b, data, sizeof b);

    const Rating rating = DecodeRating(*dev, b);
    ClearLargeUnitStateBits(b, dev->rated_power);
    memcpy(dev->korax_frame, b, sizeof dev->korax_frame);

    DecodeFirmware(*dev, b);
    DecodePhasesAndPowers(*dev, b, rating);
    DecodeReadings(*dev, b);
    DecodeClockAndDate(*dev, b);
    DecodeAlarmsAndStates(*dev, b);
    DecodeFlags(*dev, b);
    ComputeStatusText(*dev, b);
    PublishStatusHeader(*dev);
}
