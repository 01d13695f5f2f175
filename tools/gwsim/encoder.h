// The data blocks a KLD347 gateway sends for its units, built from readable
// values: the KORAX raw block and the VELDA text frames. Header-only, so
// that the tests build blocks the same way as the simulator.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace gwsim {

enum class Family { Korax, Velda };
enum class Condition { Online, Battery, LowBattery, Bypass, Overload, Standby };

// Each KORAX block has exactly this many bytes, and any byte EncodeKorax does not set stays zero.
inline constexpr std::size_t kKoraxBlockSize = 106;
// PutDigits writes these twelve set bits as three '?' characters. ApplyToken caps minutes at
// 0xFFE, one below this value, so a given time stays distinct from "not reported".
inline constexpr unsigned kMinutesUnknown = 0xFFF; // VELDA: "not reported"

// Holds everything one simulated unit reports. ParseUnit and ApplyToken fill it, and the encoders
// read it without changing it.
struct UnitState {
    unsigned number = 0; // device number at the gateway
    Family family = Family::Korax;
    Condition condition = Condition::Online;
    unsigned rating_kva = 10;
    // ApplyToken accepts only 1 or 3 here. The encoders treat any value other than 3 as
    // single-phase.
    unsigned phases = 1;
    unsigned voltage = 230; // output voltage, volts
    unsigned load = 40;     // percent of rated power
    unsigned minutes = 30;  // remaining battery time
    unsigned firmware = 1234;
    // Script stop and start steps clear and set this flag, and main skips inactive units in its
    // rounds.
    bool active = true; // the gateway names the unit
};

inline const char* FamilyName(Family family) {
    return family == Family::Korax ? "KORAX" : "VELDA";
}

inline const char* ConditionName(Condition condition) {
    switch (condition) {
    case Condition::Online:
        return "online";
    case Condition::Battery:
        return "battery";
    case Condition::LowBattery:
        return "lowbatt";
    case Condition::Bypass:
        return "bypass";
    case Condition::Overload:
        return "overload";
    case Condition::Standby:
        return "standby";
    }
    // Reached only for a value outside the six enumerators, since each named condition returns
    // above.
    return "?";
}

// ---------------------------------------------------------------------------
// KORAX

inline void PutLe16(std::vector<unsigned char>& block, std::size_t at, unsigned value) {
    // Writes the low byte first: 3100 (0x0C1C) is stored as 1C 0C. The block must have room for
    // two bytes at `at`.
    block[at] = static_cast<unsigned char>(value & 0xFF);
    block[at + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

// The status byte: bit 1 bypass, bit 3 on battery, bit 4 low battery, bit 7 overload.
inline unsigned char KoraxStatusByte(Condition condition) {
    // LowBattery sets both the battery bit and the low-battery bit (0x08 | 0x10). Online and
    // Standby leave the byte zero.
    switch (condition) {
    case Condition::Battery:
        return 0x08;
    case Condition::LowBattery:
        return 0x18;
    case Condition::Bypass:
        return 0x02;
    case Condition::Overload:
        return 0x80;
    default:
        return 0x00;
    }
}

inline std::vector<unsigned char> EncodeKorax(const UnitState& unit) {
    std::vector<unsigned char> block(kKoraxBlockSize, 0);
    const bool three_phase = unit.phases == 3;
    // The code is in tenths of kVA, plus 3000 for three-phase. For example, 10 kVA gives 100
    // single-phase and 3100 three-phase, and the cap of 299 kVA gives at most 5990.
    const unsigned rating_code = (three_phase ? 3000 : 0) + unit.rating_kva * 10;
    PutLe16(block, 2, rating_code);
    PutLe16(block, 4, unit.firmware);
    PutLe16(block, 6, unit.minutes);
    // The clock bytes are fixed, so every block carries the same time whatever the real clock
    // says.
    const unsigned char clock[6] = {30, 15, 12, 1, 6, 24}; // 01.06.24 12:15:30
    std::memcpy(&block[12], clock, sizeof(clock));
    block[31] = KoraxStatusByte(unit.condition);
    // Gives the output voltage as a percentage of 230 V: 230 V gives 100 and 207 V gives 90. The
    // 585 V limit in ApplyToken gives 254, so the value stays within a byte.
    const unsigned voltage_byte = unit.voltage * 100 / 230;
    const unsigned phases = three_phase ? 3 : 1;
    // Writes one entry per phase for the voltage and both load fields. A single-phase unit leaves
    // the second and third entries zero.
    for (unsigned p = 0; p < phases; p++) {
        block[35 + p] = static_cast<unsigned char>(voltage_byte > 255 ? 255 : voltage_byte);
        block[38 + p] = static_cast<unsigned char>(unit.load > 255 ? 255 : unit.load);
        block[62 + p] = static_cast<unsigned char>(unit.load > 255 ? 255 : unit.load);
    }
    block[73] = 1; // power divisor
    // The date is stored as characters, not as numbers, and the bytes between its parts stay zero.
    std::memcpy(&block[91], "2024", 4);
    std::memcpy(&block[96], "06", 2);
    std::memcpy(&block[99], "01", 2);
    return block;
}

// ---------------------------------------------------------------------------
// VELDA

inline constexpr unsigned char kStx = 0x02;
inline constexpr unsigned char kEtx = 0x03;

// A number in `width` digit characters, base 16, "0".."9" then ":".."?".
inline void PutDigits(std::vector<unsigned char>& frame, std::size_t at, std::size_t width,
                      unsigned value) {
    for (std::size_t i = 0; i < width; i++) {
        unsigned shift = static_cast<unsigned>(4 * (width - 1 - i));
        frame[at + i] = static_cast<unsigned char>(0x30 + ((value >> shift) & 0xF));
    }
}

// A frame with `data_length` data bytes (positions 7 on), all "0", and its ETX.
inline std::vector<unsigned char> VeldaFrame(const char kind[2], std::uint8_t data_length) {
    // The frame is STX, "01", the two kind characters, the data length as two digits, the data,
    // then ETX. That makes data_length + 8 bytes, e.g. 63 for GI with 55 data bytes.
    std::vector<unsigned char> frame(7 + std::size_t{data_length} + 1, '0');
    frame[0] = kStx;
    frame[1] = '0';
    frame[2] = '1';
    frame[3] = static_cast<unsigned char>(kind[0]);
    frame[4] = static_cast<unsigned char>(kind[1]);
    PutDigits(frame, 5, 2, data_length);
    frame.back() = kEtx;
    return frame;
}

inline void PutText(std::vector<unsigned char>& frame, std::size_t at, std::size_t width,
                    const char* text) {
    // Text longer than width is cut. Shorter text is padded with spaces, so none of the '0' filler
    // is left inside the field.
    std::size_t length = strnlen(text, width);
    std::memcpy(&frame[at], text, length);
    std::memset(&frame[at + length], ' ', width - length);
}

inline std::vector<unsigned char> VeldaGi(const UnitState& unit) {
    std::vector<unsigned char> frame = VeldaFrame("GI", 55);
    char version[16];
    // Only the last four decimal digits of the firmware count: 1234 gives "V12.34" and 12345 gives
    // "V23.45".
    std::snprintf(version, sizeof(version), "V%u.%02u", unit.firmware / 100 % 100,
                  unit.firmware % 100);
    // The text fields fill data positions 7-22, 23-37 and 39-50. Position 38 keeps its '0' filler
    // between them.
    PutText(frame, 7, 16, "VELDA SIMULATED");
    PutText(frame, 23, 15, "GWSIM");
    PutText(frame, 39, 12, version);
    // Option code starting "1": the rated values of GN frames are unscaled.
    PutText(frame, 51, 11, "10000001000");
    return frame;
}

inline std::vector<unsigned char> VeldaGn(const UnitState& unit) {
    std::vector<unsigned char> frame = VeldaFrame("GN", 22);
    // Sends the rating as given and 80% of it, rounded down, as the second value: 10 kVA gives 8
    // and 15 gives 12.
    PutDigits(frame, 7, 5, unit.rating_kva);
    PutDigits(frame, 12, 5, unit.rating_kva * 8 / 10);
    PutDigits(frame, 17, 3, 50);  // frequency
    PutDigits(frame, 20, 3, 230); // nominal voltage
    return frame;
}

// Status characters: S0 bit 0 low battery, bit 1 AC fail, bit 3 clear =
// standby; S1 bit 3 bypass; S4 bit 2 overload.
inline std::vector<unsigned char> VeldaRs(const UnitState& unit) {
    const bool three_phase = unit.phases == 3;
    std::vector<unsigned char> frame = VeldaFrame("RS", three_phase ? 58 : 36);
    // s0 starts with bit 3 set, so each condition except standby reports "not standby", and the
    // cases then add their own bits. Battery gives 0xA, written as ':', and low battery gives 0xB,
    // written as ';'.
    unsigned s0 = 0x8, s1 = 0x0, s4 = 0x0;
    switch (unit.condition) {
    case Condition::Battery:
        s0 |= 0x2;
        break;
    case Condition::LowBattery:
        s0 |= 0x3;
        break;
    case Condition::Standby:
        s0 = 0x0;
        break;
    case Condition::Bypass:
        s1 |= 0x8;
        break;
    case Condition::Overload:
        s4 |= 0x4;
        break;
    case Condition::Online:
        break;
    }
    // Data characters at positions 9 and 10, between S1 and S4, keep their '0' filler.
    frame[7] = static_cast<unsigned char>(0x30 + s0);
    frame[8] = static_cast<unsigned char>(0x30 + s1);
    frame[11] = static_cast<unsigned char>(0x30 + s4);
    PutDigits(frame, 12, 3, unit.voltage); // input voltage
    PutDigits(frame, 15, 3, unit.voltage);
    PutDigits(frame, 24, 2, unit.load > 0xFF ? 0xFF : unit.load);
    const bool on_battery =
        unit.condition == Condition::Battery || unit.condition == Condition::LowBattery;
    PutDigits(frame, 38, 3, on_battery ? unit.minutes : kMinutesUnknown);
    // The 22 extra data bytes of a three-phase frame carry further voltage and load copies.
    // Positions that are not written keep their '0' filler.
    if (three_phase) {
        PutDigits(frame, 43, 3, unit.voltage);
        PutDigits(frame, 46, 3, unit.voltage);
        PutDigits(frame, 52, 2, unit.load > 0xFF ? 0xFF : unit.load);
        PutDigits(frame, 60, 2, unit.load > 0xFF ? 0xFF : unit.load);
    }
    return frame;
}

inline std::vector<unsigned char> VeldaRe(const UnitState& unit) {
    std::vector<unsigned char> frame = VeldaFrame("RE", 28);
    // Multiplies before dividing to keep precision. For example, 10 kVA at 40% gives 4000, or 1333
    // per phase for three phases. The largest inputs, 299 kVA at 255%, give 762450, which the
    // clamp cuts to 0xFFFF, the most that four digits hold.
    unsigned power = unit.rating_kva * 1000 * unit.load / 100 / (unit.phases == 3 ? 3 : 1);
    if (power > 0xFFFF) {
        power = 0xFFFF;
    }
    PutDigits(frame, 23, 4, power);
    if (unit.phases == 3) {
        PutDigits(frame, 27, 4, power);
        PutDigits(frame, 31, 4, power);
    }
    return frame;
}

// 22 packed bytes, each as two characters: high nibble, low nibble.
inline std::vector<unsigned char> VeldaRc(const char* text) {
    std::vector<unsigned char> frame = VeldaFrame("RC", 44);
    for (std::size_t k = 0; k < 22; k++) {
        // Each byte past the end of the text is zero and goes out as "00", and text beyond 22
        // bytes is dropped. For example, 'b' (0x62) becomes "62".
        unsigned char byte = k < std::strlen(text) ? static_cast<unsigned char>(text[k]) : 0;
        frame[7 + 2 * k] = static_cast<unsigned char>(0x30 + (byte >> 4));
        frame[8 + 2 * k] = static_cast<unsigned char>(0x30 + (byte & 0xF));
    }
    return frame;
}

// One data block: GI, GN, RS, RE and RC frames in a row (at most 247 bytes).
inline std::vector<unsigned char> EncodeVelda(const UnitState& unit) {
    std::vector<unsigned char> block;
    // The frames come in a fixed order. A single-phase block is 63+30+44+36+52 = 225 bytes, and
    // the 22 extra RS bytes of a three-phase block make 247.
    for (const auto& frame : {VeldaGi(unit), VeldaGn(unit), VeldaRs(unit), VeldaRe(unit),
                              VeldaRc(ConditionName(unit.condition))}) {
        block.insert(block.end(), frame.begin(), frame.end());
    }
    return block;
}

inline std::vector<unsigned char> EncodeBlock(const UnitState& unit) {
    return unit.family == Family::Korax ? EncodeKorax(unit) : EncodeVelda(unit);
}

// ---------------------------------------------------------------------------
// Readable unit descriptions: "12:korax:battery=10:load=55", "3:velda:standby".

inline bool ReadNumber(const std::string& text, unsigned max, unsigned* value) {
    // Allows at most nine digits, so any accepted text is below 10^9 and fits before the max
    // check. Signs, spaces and empty text are refused, and `value` is written only on success.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    unsigned long parsed = std::strtoul(text.c_str(), nullptr, 10);
    if (parsed > max) {
        return false;
    }
    *value = static_cast<unsigned>(parsed);
    return true;
}

// Applies one setting to the unit: a family, a condition (battery and
// lowbatt may carry the minutes) or key=value. False with `error` set when
// the token is not understood.
inline bool ApplyToken(UnitState& unit, const std::string& token, std::string& error) {
    // Splits at the first '=' only. "load=5=6" gives the key "load" and the value "5=6", which
    // ReadNumber refuses, and "load=" counts as having an empty value.
    const std::size_t equals = token.find('=');
    const std::string key = token.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : token.substr(equals + 1);
    const bool has_value = equals != std::string::npos;
    struct Named {
        const char* name;
        Condition condition;
    };
    static const Named conditions[] = {
        {"online", Condition::Online},      {"battery", Condition::Battery},
        {"lowbatt", Condition::LowBattery}, {"bypass", Condition::Bypass},
        {"overload", Condition::Overload},  {"standby", Condition::Standby},
    };
    if (key == "korax" || key == "velda") {
        unit.family = key == "korax" ? Family::Korax : Family::Velda;
        // Standby exists only for VELDA, so a KORAX unit that would be left in standby falls back
        // to online.
        if (unit.family == Family::Korax && unit.condition == Condition::Standby) {
            unit.condition = Condition::Online;
        }
        // The family is already changed even when a value makes the token fail.
        return !has_value || (error = "family takes no value", false);
    }
    for (const Named& named : conditions) {
        if (key != named.name) {
            continue;
        }
        // Checks the family set so far, so the family must come before standby in ParseUnit and in
        // script steps.
        if (named.condition == Condition::Standby && unit.family != Family::Velda) {
            error = "standby exists for VELDA units only";
            return false;
        }
        const bool takes_minutes =
            named.condition == Condition::Battery || named.condition == Condition::LowBattery;
        // Only battery and lowbatt take a value, as minutes up to 0xFFE. The minutes are stored
        // before the condition changes.
        if (has_value && (!takes_minutes || !ReadNumber(value, 0xFFE, &unit.minutes))) {
            error = "bad value in '" + token + "'";
            return false;
        }
        unit.condition = named.condition;
        return true;
    }
    struct Setting {
        const char* name;
        unsigned* field;
        unsigned max;
    };
    // The table is not static because each entry points into this call's unit. The limits keep the
    // encodings in range, e.g. load 255 still fills a single byte.
    const Setting settings[] = {
        {"rating", &unit.rating_kva, 299}, {"voltage", &unit.voltage, 585},
        {"load", &unit.load, 255},         {"minutes", &unit.minutes, 0xFFE},
        {"phases", &unit.phases, 3},       {"firmware", &unit.firmware, 9999},
    };
    for (const Setting& setting : settings) {
        if (key != setting.name) {
            continue;
        }
        if (!has_value || !ReadNumber(value, setting.max, setting.field) ||
            (setting.field == &unit.phases && unit.phases != 1 && unit.phases != 3)) {
            error = "bad value in '" + token + "'";
            return false;
        }
        return true;
    }
    error = "unknown setting '" + token + "'";
    return false;
}

// "NUMBER:FAMILY[:SETTING...]"; settings may also be separated by commas.
inline bool ParseUnit(const std::string& text, UnitState& unit, std::string& error) {
    std::vector<std::string> tokens;
    std::size_t start = 0;
    // Using `<=` lets a trailing separator yield a final empty token, which ApplyToken then
    // reports as an unknown setting. "12:korax" gives the tokens "12" and "korax".
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(":,", start);
        if (end == std::string::npos) {
            end = text.size();
        }
        tokens.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (tokens.size() < 2 || !ReadNumber(tokens[0], 0xFFFF, &unit.number)) {
        error = "'" + text + "': expected NUMBER:korax|velda[:SETTING...]";
        return false;
    }
    // The second token must be exactly the family, so "korax=1" fails here.
    if (tokens[1] != "korax" && tokens[1] != "velda") {
        error = "'" + text + "': the family is korax or velda";
        return false;
    }
    // Starts at the family token, so ApplyToken sets the family before any later setting such as
    // standby. Tokens apply left to right, and a later value overrides an earlier one.
    for (std::size_t i = 1; i < tokens.size(); i++) {
        if (!ApplyToken(unit, tokens[i], error)) {
            error = "'" + text + "': " + error;
            return false;
        }
    }
    return true;
}

// What the unit's block says, for the simulator's output.
inline std::string Describe(const UnitState& unit) {
    char text[96];
    const bool on_battery =
        unit.condition == Condition::Battery || unit.condition == Condition::LowBattery;
    // On battery the text shows the minutes. In every other condition it shows the output voltage
    // instead.
    if (on_battery) {
        std::snprintf(text, sizeof(text), "%s %u min, %u kVA, load %u%%",
                      ConditionName(unit.condition), unit.minutes, unit.rating_kva, unit.load);
    } else {
        std::snprintf(text, sizeof(text), "%s, %u kVA, load %u%%, %u V",
                      ConditionName(unit.condition), unit.rating_kva, unit.load, unit.voltage);
    }
    return text;
}

} // namespace gwsim
