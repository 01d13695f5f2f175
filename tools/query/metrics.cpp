// One scrape of the agent and its exposition. A unit is only asked about
// through its gateway device number; the browse list says whether the agent
// answers at all. Every reading comes from a field the unit's family fills:
// a field the family leaves empty, or the frame did not carry, is left out
// rather than reported as zero.
#include "metrics.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <set>

#include "agent/answers.h"
#include "agent/packet.h"
#include "device/device.h"

namespace query {

namespace {

// Once every unit has answered, the browse burst is complete after this
// much quiet.
constexpr unsigned kBrowseQuietMs = 300;
constexpr unsigned kPollMs = 1;
constexpr std::uint16_t kNotReported = 0xFFFF;
constexpr unsigned kSecondsPerMinute = 60;
// KORAX: a rating code of 3000 or more is a three-phase unit; rated powers
// are in kVA and kW.
constexpr unsigned kKoraxThreePhaseRating = 3000;
constexpr long long kPerKilo = 1000;
constexpr int kPhases = 3;
// Where a browse record carries its slot number.
constexpr std::size_t kBrowseSlotOffset = 162;

// Metric families, in the order they are printed.
enum FamilyId {
    kUp,
    kConfigured,
    kScrapeSuccess,
    kInfo,
    kStatusCode,
    kStatusFlag,
    kStatusInfo,
    kVoltage,
    kCurrent,
    kPower,
    kLoad,
    kRemaining,
    kRatedApparent,
    kRatedActive,
    kFamilyCount
};

struct FamilyDef {
    const char* name;
    const char* help;
};

const FamilyDef kFamilies[kFamilyCount] = {
    {"quorvant_up", "1 when the agent answered the browse request, else 0."},
    {"quorvant_configured_units", "Units in the agent's browse list."},
    {"quorvant_ups_scrape_success",
     "1 when the unit answered its identification and device data requests, else 0."},
    {"quorvant_ups_info", "The unit's family and model code."},
    {"quorvant_ups_status_code", "The unit's status code as the agent reports it."},
    {"quorvant_ups_status", "Status flags of the unit, 1 when set."},
    {"quorvant_ups_status_info", "The unit's status and condition texts."},
    {"quorvant_ups_voltage_volts", "Voltage per phase."},
    {"quorvant_ups_current_amperes", "Current per phase."},
    {"quorvant_ups_power_watts", "Power per phase."},
    {"quorvant_ups_load_percent", "Load per phase in percent of the rated power."},
    {"quorvant_ups_battery_remaining_seconds", "Remaining battery time."},
    {"quorvant_ups_rated_apparent_power_voltamperes", "Rated apparent power."},
    {"quorvant_ups_rated_active_power_watts", "Rated active power."},
};

using Label = std::pair<const char*, std::string>;

class Exposition {
  public:
    void Add(FamilyId family, const std::vector<Label>& labels, long long value) {
        std::string line = kFamilies[family].name;
        if (!labels.empty()) {
            line += '{';
            for (std::size_t i = 0; i < labels.size(); ++i) {
                line += (i > 0 ? "," : "");
                line += labels[i].first;
                line += "=\"" + EscapeLabel(labels[i].second) + "\"";
            }
            line += '}';
        }
        line += ' ' + std::to_string(value) + '\n';
        samples_[family] += line;
    }
    std::string Text() const {
        std::string out;
        for (int f = 0; f < kFamilyCount; ++f) {
            if (samples_[f].empty()) {
                continue;
            }
            out += std::string("# HELP ") + kFamilies[f].name + ' ' + kFamilies[f].help + '\n';
            out += std::string("# TYPE ") + kFamilies[f].name + " gauge\n";
            out += samples_[f];
        }
        return out;
    }

  private:
    std::string samples_[kFamilyCount];
};

std::string FieldText(const void* data, std::size_t width) {
    return query::Text("", static_cast<const unsigned char*>(data), width).text;
}

std::vector<Label> With(std::vector<Label> labels, const char* key, const std::string& value) {
    labels.emplace_back(key, value);
    return labels;
}

// The readings of one unit from its device data block.
void AddReadings(Exposition& e, const std::vector<Label>& unit, unsigned type, const TDevice& d) {
    const auto* raw = reinterpret_cast<const unsigned char*>(&d);
    auto word = [&](std::size_t offset) { return get_le16(raw + offset); };
    const std::size_t voltage[kPhases] = {
        offsetof(TDevice, voltage_1), offsetof(TDevice, voltage_2), offsetof(TDevice, voltage_3)};
    const std::size_t current[kPhases] = {
        offsetof(TDevice, current_1), offsetof(TDevice, current_2), offsetof(TDevice, current_3)};
    const std::size_t power[kPhases] = {offsetof(TDevice, power_1), offsetof(TDevice, power_2),
                                        offsetof(TDevice, power_3)};
    const std::size_t load[kPhases] = {offsetof(TDevice, load_percent_1),
                                       offsetof(TDevice, load_percent_2),
                                       offsetof(TDevice, load_percent_3)};
    const std::uint16_t remaining = word(offsetof(TDevice, remaining_minutes));

    if (type == kTypeKorax) {
        // The KORAX computation fills every field from each block; a
        // single-phase unit has one phase.
        const int phases = word(offsetof(TDevice, rating_code)) >= kKoraxThreePhaseRating ? 3 : 1;
        for (int p = 0; p < phases; ++p) {
            const auto labels = With(unit, "phase", std::to_string(p + 1));
            e.Add(kVoltage, labels, word(voltage[p]));
            if (word(current[p]) != kNotReported) {
                e.Add(kCurrent, labels, word(current[p]));
            }
            e.Add(kPower, labels, word(power[p]));
            e.Add(kLoad, labels, word(load[p]));
        }
        if (remaining != kNotReported) {
            e.Add(kRemaining, unit, static_cast<long long>(remaining) * kSecondsPerMinute);
        }
        e.Add(kRatedApparent, unit, word(offsetof(TDevice, rated_power)) * kPerKilo);
        e.Add(kRatedActive, unit, word(offsetof(TDevice, rated_active_power)) * kPerKilo);
        return;
    }
    if (type != kTypeVelda) {
        return; // blocks of other families are not decoded
    }
    // VELDA: the measurements come with the RS frame, whose status characters
    // are digits; before it the record holds none. The second and third
    // phases come only with a long RS frame and read 0 otherwise. The RE
    // frame brings the powers and marks the currents as not available.
    const bool rs_seen = d.state_bytes[1] != 0;
    const bool re_seen = word(current[0]) == kNotReported;
    for (int p = 0; p < kPhases; ++p) {
        const auto labels = With(unit, "phase", std::to_string(p + 1));
        const bool phase_seen = p == 0;
        if (rs_seen && (phase_seen || word(voltage[p]) != 0)) {
            e.Add(kVoltage, labels, word(voltage[p]));
        }
        if (re_seen && (phase_seen || word(power[p]) != 0)) {
            e.Add(kPower, labels, word(power[p]));
        }
        if (rs_seen && (phase_seen || word(load[p]) != 0)) {
            e.Add(kLoad, labels, word(load[p]));
        }
    }
    if (rs_seen && remaining != kNotReported) {
        e.Add(kRemaining, unit, static_cast<long long>(remaining) * kSecondsPerMinute);
    }
}

void AddFlags(Exposition& e, const std::vector<Label>& unit, unsigned type, const TDevice& d) {
    const unsigned bits = d.hdr_summary_bits;
    auto flag = [&](const char* name, bool set) {
        e.Add(kStatusFlag, With(unit, "flag", name), set ? 1 : 0);
    };
    if (type == kTypeKorax) {
        // The summary bits of a KORAX unit are its status byte.
        const bool bypass = (bits & kKoraxStatusBypass) != 0 ||
                            (d.alarm_bytes[0] & kKoraxAlarm0Bypass) != 0 ||
                            (d.alarm_bytes[1] & kKoraxAlarm1Bypass) != 0;
        flag("ac_fail", (bits & kKoraxStatusOnBattery) != 0);
        flag("low_battery", (bits & kKoraxStatusLowBattery) != 0);
        flag("on_bypass", bypass);
        flag("overload", (bits & kKoraxStatusOverload) != 0);
    } else if (type == kTypeVelda) {
        flag("ac_fail", (bits & kVeldaSumAcFail) != 0);
        flag("low_battery", (bits & kVeldaSumAcFailLowBattery) != 0);
        flag("on_bypass", (bits & kVeldaSumBypass) != 0);
        flag("overload", (bits & kVeldaSumOverload) != 0);
        flag("standby", (bits & kVeldaSumStandby) != 0);
    }
}

bool IsAnswer(const Bytes& a, std::size_t length) {
    return a.size() == length;
}

} // namespace

std::string EscapeLabel(const std::string& value) {
    std::string out;
    for (const char c : value) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string BuildExposition(const std::vector<Bytes>& browse,
                            const std::vector<std::uint16_t>& devices,
                            const std::vector<Bytes>& ident, const std::vector<Bytes>& data) {
    return BuildExposition({AgentAnswers{"", browse, devices, ident, data}});
}

std::string BuildExposition(const std::vector<AgentAnswers>& agents) {
    Exposition e;
    for (const AgentAnswers& agent : agents) {
        std::vector<Label> base;
        if (!agent.agent.empty()) {
            base.emplace_back("agent", agent.agent);
        }
        e.Add(kUp, base, agent.browse.empty() ? 0 : 1);
        if (!agent.browse.empty()) {
            // The last record comes twice; the slot number tells the units apart.
            std::set<std::uint16_t> slots;
            for (const Bytes& record : agent.browse) {
                slots.insert(get_le16(&record[kHeaderSize + kBrowseSlotOffset]));
            }
            e.Add(kConfigured, base, static_cast<long long>(slots.size()));
        }
        for (std::size_t i = 0; i < agent.devices.size(); ++i) {
            const Bytes& ident = agent.ident[i];
            const bool has_ident = IsAnswer(ident, kIdentAnswerLength);
            const bool has_data = IsAnswer(agent.data[i], kDevDataAnswerLength);
            const std::string name =
                has_ident ? FieldText(&ident[kIdentName], kIdentNameWidth) : "";
            const std::vector<Label> unit =
                With(With(base, "name", name), "device", std::to_string(agent.devices[i]));
            e.Add(kScrapeSuccess, unit, has_ident && has_data ? 1 : 0);
            if (!has_ident || !has_data) {
                continue;
            }
            const unsigned type = ident[kIdentDeviceType];
            e.Add(kInfo,
                  With(With(unit, "family", FamilyName(type)), "model",
                       FieldText(&ident[kIdentModelCode], kIdentModelCodeWidth)),
                  1);
            TDevice d{};
            std::memcpy(&d, &agent.data[i][kDevDataBlock], kDeviceBlockSize);
            e.Add(kStatusCode, unit, d.hdr_status_code);
            AddFlags(e, unit, type, d);
            e.Add(kStatusInfo,
                  With(With(unit, "text", FieldText(d.hdr_status_text, sizeof d.hdr_status_text)),
                       "condition", FieldText(d.hdr_condition_text, sizeof d.hdr_condition_text)),
                  1);
            AddReadings(e, unit, type, d);
        }
    }
    return e.Text();
}

Scrape ScrapeAgent(const Client& client, const std::vector<std::uint16_t>& devices,
                   unsigned timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<Bytes> ident(devices.size()), data(devices.size()), browse;
    Scrape scrape;

    // The browse request must name a ready gateway unit: the first one given,
    // then, if it stays silent, one that has answered.
    std::size_t browse_device = 0;
    bool browse_retried = false;
    SendRequest(client, kGetBrowseData, devices[browse_device]);
    for (const std::uint16_t device : devices) {
        SendRequest(client, kGetIdentif, device);
        SendRequest(client, kGetDevData, device);
    }

    auto last_browse = Clock::time_point{};
    Bytes packet(kPacketBufferSize);
    for (;;) {
        std::size_t pending = 0;
        std::size_t answered = devices.size();
        for (std::size_t i = 0; i < devices.size(); ++i) {
            const bool done = !ident[i].empty() && !data[i].empty();
            pending += done ? 0 : 1;
            if (done && answered == devices.size()) {
                answered = i;
            }
        }
        const auto now = Clock::now();
        if (pending == 0 && scrape.browse_answered &&
            now - last_browse >= std::chrono::milliseconds(kBrowseQuietMs)) {
            break;
        }
        // The agent takes requests in order, so once another unit has answered
        // a silent browse means that its unit is not ready.
        if (!scrape.browse_answered && !browse_retried && answered != devices.size() &&
            answered != browse_device) {
            browse_retried = true;
            browse_device = answered;
            SendRequest(client, kGetBrowseData, devices[browse_device]);
        }
        if (now >= deadline) {
            break;
        }
        if (!plat::UdpReadable(client.socket)) {
            plat::SleepMs(kPollMs);
            continue;
        }
        plat::Ipv4Peer from;
        const long got = plat::UdpReceive(client.socket, packet.data(), packet.size(), from);
        if (got < 0 || from.addr != client.agent.addr || from.port != client.agent.port) {
            continue; // not from the agent
        }
        const auto length = static_cast<std::size_t>(got);
        if (length < kHeaderSize || get_le16(&packet[offsetof(DataNet, RR)]) != kRrAnswer) {
            scrape.garbage++;
            continue;
        }
        const std::uint16_t code = get_le16(&packet[offsetof(DataNet, Ident)]);
        const std::uint16_t device = get_le16(&packet[offsetof(DataNet, Dev)]);
        bool taken = false;
        if (code == kGetBrowseData && length == static_cast<std::size_t>(kBrowseAnswerLength)) {
            scrape.browse_answered = true;
            browse.emplace_back(packet.begin(), packet.begin() + got);
            last_browse = Clock::now();
            taken = true;
        } else if (code == kErrorAnswer && length == static_cast<std::size_t>(kErrorAnswerLength)) {
            taken = true; // an answer of the agent, if not a useful one
        }
        for (std::size_t i = 0; i < devices.size() && !taken; ++i) {
            if (devices[i] != device) {
                continue;
            }
            if (code == kGetIdentif && length == static_cast<std::size_t>(kIdentAnswerLength)) {
                ident[i].assign(packet.begin(), packet.begin() + got);
                taken = true;
            } else if (code == kGetDevData &&
                       length == static_cast<std::size_t>(kDevDataAnswerLength)) {
                data[i].assign(packet.begin(), packet.begin() + got);
                taken = true;
            }
        }
        if (!taken) {
            scrape.garbage++;
        }
    }
    scrape.exposition = BuildExposition(browse, devices, ident, data);
    return scrape;
}

} // namespace query
