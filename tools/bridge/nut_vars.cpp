// Device record fields as NUT variables.
//
// Both families report per-phase voltage, current, power and load of the
// unit's output side; neither reports the input side or the apparent power
// drawn, so input.voltage and ups.power never appear. A three-phase unit
// gives each phase as output.L<n>...; ups.load is then its highest phase.
#include "nut_vars.h"

#include <algorithm>
#include <cstring>

#include "agent/packet.h"
#include "device/device.h"
#include "service/version.h"

namespace bridge {

namespace {

constexpr std::uint16_t kNotReported = 0xFFFF;
constexpr long kSecondsPerMinute = 60;
// Rated powers are scaled by this factor: a rated_power of 10 becomes ups.power.nominal 10000.
constexpr long kPerKilo = 1000;
// KORAX: a rating code of 3000 or more is a three-phase unit.
constexpr unsigned kKoraxThreePhaseRating = 3000;
constexpr int kPhases = 3;
// Identification answer fields.
constexpr std::size_t kIdentTypeOffset = kHeaderSize + 73;
constexpr std::size_t kIdentModelOffset = kHeaderSize + 107;
constexpr std::size_t kModelWidth = 20;

constexpr const char kDriverName[] = "quorvant-bridge";

// strnlen stops at the first NUL or at width, whichever comes first, so a field that fills its
// width without a NUL is still read within bounds. Only trailing blanks are removed; leading
// blanks stay.
std::string Text(const char* field, std::size_t width) {
    std::string text(field, strnlen(field, width));
    // Trailing blanks are padding of the unit's own.
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// Add marks a value as a string and Number marks it as numeric. GET TYPE reads that flag to answer
// NUMBER or STRING:n.
struct Builder {
    NutVars vars;
    void Add(const std::string& name, const std::string& value) {
        vars.push_back({name, value, false});
    }
    void Number(const std::string& name, long value) {
        vars.push_back({name, std::to_string(value), true});
    }
};

struct Description {
    const char* name;
    const char* text;
};

// VariableDescription searches this table linearly. Its order does not matter.
const Description kDescriptions[] = {
    {"battery.runtime", "Battery runtime (seconds)"},
    {"device.description", "Device description"},
    {"device.type", "Device type"},
    {"driver.name", "Driver name"},
    {"driver.version", "Driver version"},
    {"output.current", "Output current (A)"},
    {"output.voltage", "Output voltage (V)"},
    {"ups.alarm", "UPS alarms"},
    {"ups.firmware", "UPS firmware"},
    {"ups.load", "Load on UPS (percent)"},
    {"ups.model", "UPS model"},
    {"ups.power.nominal", "UPS nominal power (VA)"},
    {"ups.realpower", "Current value of real power (W)"},
    {"ups.realpower.nominal", "UPS nominal real power (W)"},
    {"ups.serial", "UPS serial number"},
    {"ups.status", "UPS status"},
};

} // namespace

// The block is copied into a TDevice so its fields are read from an aligned struct;
// kDeviceBlockSize bytes must be readable. Any other device type reports plain "OL". For
// kTypeVelda, AC-fail plus low battery gives "OB LB".
std::string StatusWords(unsigned device_type, const unsigned char* block, std::string& alarm) {
    TDevice d{};
    std::memcpy(&d, block, kDeviceBlockSize);
    const unsigned bits = d.hdr_summary_bits;
    bool on_battery = false, low = false, bypass = false, over = false, alarmed = false;
    alarm.clear();
    if (device_type == kTypeKorax) {
        on_battery = (bits & kKoraxStatusOnBattery) != 0;
        low = (bits & kKoraxStatusLowBattery) != 0;
        over = (bits & kKoraxStatusOverload) != 0;
        bypass = (bits & kKoraxStatusBypass) != 0 || (d.alarm_bytes[0] & kKoraxAlarm0Bypass) != 0 ||
                 (d.alarm_bytes[1] & kKoraxAlarm1Bypass) != 0;
        // Alarm bits beyond the bypass ones are the unit's own alarms.
        alarmed = (d.alarm_bytes[0] & ~kKoraxAlarm0Bypass) != 0 ||
                  (d.alarm_bytes[1] & ~kKoraxAlarm1Bypass) != 0 || d.alarm_bytes[2] != 0;
        if (alarmed) {
            alarm = Text(d.alarm_text, sizeof d.alarm_text);
        }
    } else if (device_type == kTypeVelda) {
        on_battery = (bits & kVeldaSumAcFail) != 0;
        low = (bits & kVeldaSumAcFailLowBattery) != 0;
        bypass = (bits & kVeldaSumBypass) != 0;
        over = (bits & kVeldaSumOverload) != 0;
    }
    // The word order is fixed: ALARM, then OB or OL, then LB, BYPASS and OVER. An alarmed
    // overloaded unit on battery reads "ALARM OB OVER".
    std::string words = alarmed ? "ALARM " : "";
    words += on_battery ? "OB" : "OL";
    words += low ? " LB" : "";
    words += bypass ? " BYPASS" : "";
    words += over ? " OVER" : "";
    return words;
}

NutVars UnitVariables(const bridge::Unit& unit, const UnitEntry& entry, bool fsd) {
    Builder b;
    b.Add("device.type", "ups");
    b.Add("device.description", unit.description);
    b.Add("driver.name", kDriverName);
    b.Add("driver.version", kQuorvantVersion);
    // ups.serial appears only when the cache holds a serial.
    if (!entry.serial.empty()) {
        b.Add("ups.serial", entry.serial);
    }
    // The model is read only from an identification answer of exactly the expected length, so the
    // fixed offset lies inside it.
    if (entry.ident.size() == static_cast<std::size_t>(kIdentAnswerLength)) {
        const std::string model =
            Text(reinterpret_cast<const char*>(&entry.ident[kIdentModelOffset]), kModelWidth);
        if (!model.empty()) {
            b.Add("ups.model", model);
        }
    }
    // Readings need both answers at full length. Otherwise only the identity variables are
    // returned.
    if (entry.ident.size() == static_cast<std::size_t>(kIdentAnswerLength) &&
        entry.data.size() == static_cast<std::size_t>(kDevDataAnswerLength)) {
        const unsigned type = entry.ident[kIdentTypeOffset];
        const unsigned char* block = &entry.data[kHeaderSize];
        // For an unknown type, only the identity variables are returned, sorted like the full set.
        if (type != kTypeKorax && type != kTypeVelda) {
            // The agent decodes the blocks of these two families only.
            std::sort(b.vars.begin(), b.vars.end(),
                      [](const NutVar& x, const NutVar& y) { return x.name < y.name; });
            return b.vars;
        }
        TDevice d{};
        std::memcpy(&d, block, kDeviceBlockSize);
        std::string alarm;
        std::string status = StatusWords(type, block, alarm);
        // With the latch set, "OB LB" becomes "FSD OB LB".
        b.Add("ups.status", fsd ? "FSD " + status : status);
        if (!alarm.empty()) {
            b.Add("ups.alarm", alarm);
        }
        const std::uint16_t voltage[kPhases] = {d.voltage_1, d.voltage_2, d.voltage_3};
        const std::uint16_t current[kPhases] = {d.current_1, d.current_2, d.current_3};
        const std::uint16_t power[kPhases] = {d.power_1, d.power_2, d.power_3};
        const std::uint16_t load[kPhases] = {d.load_percent_1, d.load_percent_2, d.load_percent_3};
        int phases = 0;
        bool has_current = false, has_power = false, has_runtime = false;
        const std::string firmware = Text(d.version_text, sizeof d.version_text);
        if (type == kTypeKorax) {
            // The KORAX computation fills every reading from each block.
            phases = d.rating_code >= kKoraxThreePhaseRating ? 3 : 1;
            has_current = true;
            has_power = true;
            has_runtime = true;
            b.Number("ups.power.nominal", static_cast<long>(d.rated_power) * kPerKilo);
            b.Number("ups.realpower.nominal", static_cast<long>(d.rated_active_power) * kPerKilo);
        } else if (type == kTypeVelda) {
            // Measurements come with the status frame (its characters are
            // digits, never 0); the powers with the frame that also marks the
            // currents as not reported. A long status frame adds phases 2 and 3.
            const bool rs_seen = d.state_bytes[1] != 0;
            has_power = d.current_1 == kNotReported;
            has_runtime = rs_seen;
            // Without the status frame, phases stays 0, so no voltage, current or load variable is
            // added.
            phases = rs_seen ? (d.voltage_2 != 0 || d.voltage_3 != 0 ? 3 : 1) : 0;
        }
        if (!firmware.empty()) {
            b.Add("ups.firmware", firmware);
        }
        if (has_runtime && d.remaining_minutes != kNotReported) {
            // A remaining time of 25 minutes becomes 1500 seconds.
            b.Number("battery.runtime", static_cast<long>(d.remaining_minutes) * kSecondsPerMinute);
        }
        if (phases == 1) {
            b.Number("output.voltage", voltage[0]);
            if (has_current && current[0] != kNotReported) {
                b.Number("output.current", current[0]);
            }
            b.Number("ups.load", load[0]);
        } else if (phases == 3) {
            // Loads of 40, 55 and 30 percent on the three phases give ups.load 55.
            std::uint16_t highest = 0;
            for (int p = 0; p < kPhases; ++p) {
                const std::string phase = "output.L" + std::to_string(p + 1);
                b.Number(phase + "-N.voltage", voltage[p]);
                if (has_current && current[p] != kNotReported) {
                    b.Number(phase + ".current", current[p]);
                }
                b.Number(phase + ".power.percent", load[p]);
                highest = std::max(highest, load[p]);
            }
            b.Number("output.phases", 3);
            b.Number("ups.load", highest);
        }
        if (has_power) {
            long total = 0;
            // The phases' real powers are summed. With phases 0 the loop still takes phase 1
            // alone, so 1200, 800 and 1000 W over three phases give 3000.
            for (int p = 0; p < std::max(phases, 1); ++p) {
                total += power[p];
            }
            b.Number("ups.realpower", total);
        }
    }
    // Sorting by name gives LIST VAR its order. FindVar does not depend on the order.
    std::sort(b.vars.begin(), b.vars.end(),
              [](const NutVar& x, const NutVar& y) { return x.name < y.name; });
    return b.vars;
}

// Exact names are tried first, then any name beginning with "output.L", then output.phases. Any
// other name gets "Unavailable".
const char* VariableDescription(const std::string& name) {
    for (const Description& d : kDescriptions) {
        if (name == d.name) {
            return d.text;
        }
    }
    if (name.rfind("output.L", 0) == 0) {
        return "Output phase reading";
    }
    if (name == "output.phases") {
        return "Output phases";
    }
    return "Unavailable";
}

} // namespace bridge
