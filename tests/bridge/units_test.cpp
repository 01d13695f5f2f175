// Units from the agent's configuration file and the command line, and the
// NUT names they get.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "bridge/units.h"

using bridge::AgentSpec;

namespace {

// Built with fallback number 7: letters are lower-cased, each run of other bytes becomes one '-'
// (the two UTF-8 bytes of "ü" give one), dashes at the ends are dropped, long names are cut, and a
// name with nothing left becomes "ups7".
TEST(NutNames, MadeFromTheUnitName) {
    const std::pair<const char*, const char*> cases[] = {
        {"KORAX Server Room", "korax-server-room"},
        {"  UPS #1 (east)  ", "ups-1-east"},
        {"Büro", "b-ro"},
        {"----", "ups7"},
        {"", "ups7"},
        {"A very long unit name that goes on", "a-very-long-unit-name-that-goes"},
    };
    for (const auto& [name, expected] : cases) {
        const std::string made = bridge::NutNameOf(name, 7);
        EXPECT_EQ(made, expected) << name;
        EXPECT_TRUE(bridge::ValidNutName(made)) << made;
        EXPECT_LE(made.size(), bridge::kMaxNutNameLength);
    }
    // Empty names, a leading '-' or '.', blanks, slashes and quotes are refused; upper case, '_',
    // '.' and '-' inside a name are accepted.
    for (const char* bad : {"", "-a", "a b", "a/b", "a\"b", ".x"}) {
        EXPECT_FALSE(bridge::ValidNutName(bad)) << bad;
    }
    for (const char* good : {"a", "ups_1", "Rack-2.east"}) {
        EXPECT_TRUE(bridge::ValidNutName(good)) << good;
    }
}

// The port is left at its default, which the labels show as 5000.
AgentSpec Spec(const char* host, std::vector<AgentSpec::UnitSpec> units,
               std::vector<AgentSpec::NameOverride> names = {}) {
    AgentSpec spec;
    spec.agent.host = host;
    spec.units = std::move(units);
    spec.names = std::move(names);
    return spec;
}

// "rack" is reserved by hand for the second agent's unit 4, so the two "Rack" units of the first
// agent take their device numbers (rack-1, rack-2); "rack-2" for device 3 is then taken and
// becomes rack-2-3; the second agent's "Rack", device 2, finds rack-2 taken and adds its agent
// number 2, giving rack-2-2.
TEST(NutNames, ClashesGetTheDeviceThenTheAgentNumber) {
    std::vector<AgentSpec> specs = {Spec("10.0.0.1", {{1, "Rack"}, {2, "Rack"}, {3, "rack-2"}}),
                                    Spec("10.0.0.2", {{2, "Rack"}, {4, "Office"}}, {{4, "rack"}})};
    std::vector<bridge::Agent> agents;
    std::vector<bridge::Unit> units;
    std::string error;
    ASSERT_TRUE(bridge::AssignUnits(specs, agents, units, error)) << error;
    ASSERT_EQ(units.size(), 5u);
    // "rack" is given by hand to the other agent's unit 4 and wins.
    EXPECT_EQ(units[0].nut_name, "rack-1");
    EXPECT_EQ(units[1].nut_name, "rack-2");
    EXPECT_EQ(units[2].nut_name, "rack-2-3");
    EXPECT_EQ(units[3].nut_name, "rack-2-2");
    EXPECT_EQ(units[4].nut_name, "rack");
    EXPECT_EQ(units[4].agent, 1u);
    EXPECT_EQ(agents[1].label, "10.0.0.2:5000");
}

// Each spec list must fail, with an error that begins with the given message.
TEST(NutNames, RefusesWhatCannotBeServed) {
    struct Case {
        std::vector<AgentSpec> specs;
        const char* message;
    };
    const Case cases[] = {
        {{Spec("h", {{1, "A"}, {1, "B"}})}, "device 1 of h:5000 is given twice"},
        {{Spec("h", {{1, "A"}}, {{2, "x"}})}, "--nut-name names device 2"},
        {{Spec("h", {{1, "A"}}, {{1, "bad name"}})}, "not a valid NUT name: bad name"},
        {{Spec("h", {{1, "A"}}, {{1, "x"}}), Spec("g", {{1, "B"}}, {{1, "x"}})},
         "NUT name given twice: x"},
        {{Spec("h", {})}, "no units to serve"},
    };
    for (const Case& c : cases) {
        std::vector<AgentSpec> specs = c.specs;
        std::vector<bridge::Agent> agents;
        std::vector<bridge::Unit> units;
        std::string error;
        EXPECT_FALSE(bridge::AssignUnits(specs, agents, units, error));
        // rfind from position 0 matches only at the start, so this checks the message is a prefix
        // of the error.
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    }
}

// Only sections with Connection=4 and a Name are taken: UPS_01 (Connection=1) and UPS_02 (no Name)
// are skipped, and the quotes round a name are removed.
TEST(UnitsFromIni, EveryGatewayUnitWithItsDeviceAndName) {
    const std::string path = ::testing::TempDir() + "bridge_units_test.ini";
    std::ofstream(path) << "[Network]\nPort=6002\n"
                           "[UPS_00]\nName=Rack A\nConnection=4\nDevice=12\n"
                           "[UPS_01]\nName=Serial One\nConnection=1\nDevice=13\n"
                           "[UPS_02]\nConnection=4\nDevice=14\n"
                           "[UPS_05]\nName=\"Office, floor 2\"\nConnection=4\nDevice=3\n";
    std::vector<AgentSpec::UnitSpec> units;
    unsigned short port = 0;
    std::string error;
    ASSERT_TRUE(bridge::UnitsFromIni(path, units, port, error)) << error;
    std::remove(path.c_str());
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].device, 12);
    EXPECT_EQ(units[0].description, "Rack A");
    EXPECT_EQ(units[1].device, 3);
    EXPECT_EQ(units[1].description, "Office, floor 2");
    EXPECT_EQ(port, 6000);

    // The file was removed above, so the same call must now fail naming the path.
    EXPECT_FALSE(bridge::UnitsFromIni(path, units, port, error));
    EXPECT_EQ(error, "cannot read " + path);
}

} // namespace
