// Units from the agent's configuration or the command line, and their NUT
// names.
#include "units.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "config/ini.h"
#include "device/device.h"

namespace bridge {

namespace {

constexpr unsigned kAgentPortOffset = 2; // the agent answers on the product port minus 2

// ASCII letters and digits only; every other byte, non-ASCII ones included, counts as a separator
// in NutNameOf.
bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Fixed-size char fields from the INI reader need not end in NUL, so the length is capped at the
// field's size.
std::string Bounded(const char* field, std::size_t width) {
    return std::string(field, strnlen(field, width));
}

} // namespace

bool UnitsFromIni(const std::string& path, std::vector<AgentSpec::UnitSpec>& units,
                  unsigned short& port, std::string& error) {
    // The INI reader fills global state (INI), so it is reset before reading and again after,
    // leaving nothing behind for the next file.
    ConfigReset();
    if (EncodeINIFile(MainFile, path.c_str()) != 0) {
        error = "cannot read " + path;
        return false;
    }
    for (const TIniUPS& ups : INI.UPS) {
        const std::string name = Bounded(ups.Name, sizeof ups.Name);
        // Sections with an empty name are skipped, as are those whose connection's low byte is not
        // the gateway.
        if (name.empty() || (ups.Connection & 0xFF) != kConnectionGateway) {
            continue;
        }
        units.push_back({ups.Device, name});
    }
    // Written unconditionally; for example, a network port of 5002 gives 5000.
    port = static_cast<unsigned short>(INI.Network.Port - kAgentPortOffset);
    ConfigReset();
    return true;
}

// Example: "  Server Room / UPS 1 " gives "server-room-ups-1". Leading separators add nothing
// because name is still empty, each run in between adds one '-', and a trailing run sets `dash`
// but is never written.
std::string NutNameOf(const std::string& description, std::uint16_t device) {
    std::string name;
    bool dash = false;
    for (const char c : description) {
        if (IsNameChar(c)) {
            if (dash && !name.empty()) {
                name.push_back('-');
            }
            dash = false;
            name.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
        } else {
            dash = true;
        }
    }
    // Cutting at the limit can leave a '-' at the end, which is stripped; the result may then be
    // shorter than kMaxNutNameLength.
    if (name.size() > kMaxNutNameLength) {
        name.resize(kMaxNutNameLength);
        while (!name.empty() && name.back() == '-') {
            name.pop_back();
        }
    }
    // A description with no letters or digits, such as "---", gives "ups" plus the device number.
    return name.empty() ? "ups" + std::to_string(device) : name;
}

bool ValidNutName(const std::string& name) {
    if (name.empty() || !IsNameChar(name[0])) {
        return false;
    }
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return IsNameChar(c) || c == '-' || c == '_' || c == '.'; });
}

bool AssignUnits(std::vector<AgentSpec>& specs, std::vector<Agent>& agents,
                 std::vector<Unit>& units, std::string& error) {
    // Every NUT name handed out so far, across all agents; on failure the output vectors keep what
    // was assigned up to that point.
    std::set<std::string> taken;
    agents.clear();
    units.clear();
    // Overrides first, so that a made-up name never takes one given by hand.
    for (const AgentSpec& spec : specs) {
        for (const auto& name : spec.names) {
            if (!ValidNutName(name.nut_name)) {
                error = "not a valid NUT name: " + name.nut_name;
                return false;
            }
            if (!taken.insert(name.nut_name).second) {
                error = "NUT name given twice: " + name.nut_name;
                return false;
            }
        }
    }
    for (std::size_t a = 0; a < specs.size(); ++a) {
        AgentSpec& spec = specs[a];
        // The label is also written back into `specs`, so the caller's specs are changed.
        spec.agent.label = spec.agent.host + ":" + std::to_string(spec.agent.port);
        agents.push_back(spec.agent);
        std::set<std::uint16_t> devices;
        for (const auto& u : spec.units) {
            if (!devices.insert(u.device).second) {
                error = "device " + std::to_string(u.device) + " of " + spec.agent.label +
                        " is given twice";
                return false;
            }
            Unit unit{a, u.device, u.description, ""};
            const auto given = std::find_if(spec.names.begin(), spec.names.end(),
                                            [&](const auto& n) { return n.device == u.device; });
            // Overrides were reserved in `taken` by the first pass, so they are not inserted again
            // here.
            if (given != spec.names.end()) {
                unit.nut_name = given->nut_name;
            } else {
                // Example: two units named "UPS" as devices 1 and 2 on the first agent: the first
                // gets "ups", the second "ups-2"; if "ups-2" were also taken, "ups-2-1".
                std::string name = NutNameOf(u.description, u.device);
                if (taken.count(name) != 0) {
                    name += "-" + std::to_string(u.device);
                }
                if (taken.count(name) != 0) {
                    name += "-" + std::to_string(a + 1);
                }
                // Fails only when even the suffixed name is taken, for instance by an override.
                if (!taken.insert(name).second) {
                    error = "no free NUT name for device " + std::to_string(u.device) + " of " +
                            spec.agent.label + "; give one with --nut-name";
                    return false;
                }
                unit.nut_name = name;
            }
            units.push_back(unit);
        }
        for (const auto& name : spec.names) {
            // Checked after the units loop, as only then is the agent's full device set known.
            if (devices.count(name.device) == 0) {
                error = "--nut-name names device " + std::to_string(name.device) +
                        ", which is not a unit of " + spec.agent.label;
                return false;
            }
        }
    }
    if (units.empty()) {
        error = "no units to serve";
        return false;
    }
    return true;
}

} // namespace bridge
