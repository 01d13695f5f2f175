// The units the bridge serves: which agent, which gateway device number,
// and the name NUT clients use for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bridge {

inline constexpr const char kDefaultAgentHost[] = "127.0.0.1";
inline constexpr unsigned short kDefaultAgentPort = 5000;
// Longest NUT name the bridge makes up from a unit's name.
inline constexpr std::size_t kMaxNutNameLength = 32;

struct Unit {
    std::size_t agent = 0; // index into the agents
    std::uint16_t device = 0;
    std::string description; // the unit's name in the agent's configuration
    std::string nut_name;
};

struct Agent {
    std::string host = kDefaultAgentHost;
    unsigned short port = kDefaultAgentPort;
    bool port_given = false;
    std::string label; // "host:port", for messages and metrics
};

// What the command line asks for one agent before names are given out.
struct AgentSpec {
    Agent agent;
    std::vector<std::string> ini_files;
    struct UnitSpec {
        std::uint16_t device = 0;
        std::string description;
    };
    std::vector<UnitSpec> units;
    struct NameOverride {
        std::uint16_t device = 0;
        std::string nut_name;
    };
    std::vector<NameOverride> names;
};

// The gateway units of a "balvix.ini" (every configured UPS section whose
// connection is the gateway), read with the agent's own INI reader. The
// agent's UDP port (the file's network port minus 2) goes to `port` unless
// the caller already has one. False with a message in `error` when the file
// cannot be read.
bool UnitsFromIni(const std::string& path, std::vector<AgentSpec::UnitSpec>& units,
                  unsigned short& port, std::string& error);

// The NUT name made from a unit's name: lower case, every run of other
// characters than letters and digits one '-', none at either end, at most
// kMaxNutNameLength characters; "ups<device>" when nothing is left.
std::string NutNameOf(const std::string& description, std::uint16_t device);
// True for a name NUT clients accept: letters, digits, '-', '_' and '.',
// starting with a letter or digit.
bool ValidNutName(const std::string& name);

// Gives every unit of every agent its NUT name: the override when given,
// else the made-up name, with "-<device>" and then "-<agent number>" added
// while it clashes with an earlier one. False with a message when a unit is
// given twice, an override names no unit, is not a valid name or clashes.
bool AssignUnits(std::vector<AgentSpec>& specs, std::vector<Agent>& agents,
                 std::vector<Unit>& units, std::string& error);

} // namespace bridge
