// The simulator's blocks, decoded by the agent: each readable state gives
// the status a real unit in that state reports.
#include <string>

#include "../../tools/gwsim/encoder.h"
#include "gateway_fixture.h"

namespace {

using EncoderTest = GatewayTest;

// A simulator unit text and the status text a unit in that state reports.
struct StateCase {
    const char* unit;
    const char* status_text;
};

TEST_F(EncoderTest, EncodedBlocksDecodeToTheirStatus) {
    const StateCase cases[] = {
        {"12:korax:online", "On Line"},
        {"12:korax:battery=12", "AC Fail ! Remaining 12 min"},
        {"12:korax:lowbatt", "AC Fail, Low Battery !"},
        {"12:korax:bypass", "On Bypass"},
        {"12:korax:overload", "Overload"},
        {"12:korax:online:phases=3:rating=40", "On Line"},
        {"12:velda:online", "On Line"},
        {"12:velda:battery=25", "AC Fail ! Remaining 25 min"},
        {"12:velda:lowbatt", "AC Fail, Low Battery !"},
        {"12:velda:standby", "Standby"},
        {"12:velda:bypass", "On Bypass"},
        {"12:velda:overload", "Overload"},
        {"12:velda:online:phases=3", "On Line"},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.unit);
        gwsim::UnitState unit;
        std::string error;
        ASSERT_TRUE(gwsim::ParseUnit(c.unit, unit, error)) << error;
        // The table is emptied for each case, so slot 2 is added again with the device type of
        // that case's family.
        DeviceTableReset();
        TDevice& record =
            AddUnit({.slot = 2,
                     .number = 12,
                     .device_type = unit.family == gwsim::Family::Korax ? kTypeKorax : kTypeVelda});
        std::vector<unsigned char> block = gwsim::EncodeBlock(unit);
        // The block must be long enough to be decoded rather than just clear readiness, and it
        // must fit the connection's buffer.
        ASSERT_GT(block.size(), static_cast<std::size_t>(kVortaShortFrame));
        ASSERT_LE(block.size(), kClientBufferSize);

        auto connection = Connection();
        // The identification comes first so the connection names slot 2 before the block arrives.
        ASSERT_EQ(Receive(*connection, Ident(unit.number)), kFrameIdent);
        ASSERT_EQ(Receive(*connection, block), kFrameData);
        EXPECT_EQ(ready_status[2], 1);
        // status_text is a 30-byte field that need not be terminated, so strnlen bounds the read.
        EXPECT_EQ(std::string(record.status_text, strnlen(record.status_text, 30)), c.status_text);
        // The header copy of the status must match byte for byte.
        EXPECT_EQ(std::memcmp(record.hdr_status_text, record.status_text, 30), 0);
    }
}

TEST_F(EncoderTest, ReadableValuesReachTheRecord) {
    gwsim::UnitState korax;
    std::string error;
    // Korax settings may be joined by commas after the condition.
    ASSERT_TRUE(gwsim::ParseUnit("5:korax:battery=17,rating=40,phases=3,load=50", korax, error));
    TDevice& k = AddUnit({.slot = 1, .number = 5, .device_type = kTypeKorax});
    auto connection = Connection();
    Receive(*connection, Ident(5));
    Receive(*connection, gwsim::EncodeBlock(korax));
    // The rating of 40 is reported both as a number and as the three-phase text "40 kVA".
    EXPECT_EQ(k.rated_power, 40);
    EXPECT_EQ(std::string(k.rating_text_3ph), "40 kVA");
    EXPECT_EQ(k.remaining_minutes, 17);
    // With three phases, the load of 50 appears in both the first and the third phase.
    EXPECT_EQ(k.load_percent_1, 50);
    EXPECT_EQ(k.load_percent_3, 50);
    // The text names no voltage, yet 230 is expected.
    EXPECT_EQ(k.voltage_1, 230);

    gwsim::UnitState velda;
    ASSERT_TRUE(gwsim::ParseUnit("6:velda:online:rating=20:voltage=231:load=35", velda, error));
    TDevice& v = AddUnit({.slot = 4, .number = 6, .device_type = kTypeVelda});
    // The same connection identifies again as 6, which moves it to slot 4 before the next block.
    Receive(*connection, Ident(6));
    Receive(*connection, gwsim::EncodeBlock(velda));
    EXPECT_EQ(v.rated_power, 20);
    EXPECT_EQ(v.voltage_1, 231);
    EXPECT_EQ(v.load_percent_1, 35);
    // 0xFFFF marks minutes as not reported while the unit is on line.
    EXPECT_EQ(v.remaining_minutes, 0xFFFF) << "not reported while on line";
    EXPECT_EQ(v.voltage_2, 0) << "single-phase RS frame";
}

// Rejected forms: a non-numeric number, an unknown family, standby on korax, a load of 300, two
// phases, an unknown word, 70000 (more than 16 bits), a missing family and an empty value.
TEST(GwsimUnitText, ParsesReadableUnits) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"1:korax:online", true},
        {"2:velda:battery=12", true},
        {"3:korax:lowbatt", true},
        {"4:velda:standby", true},
        {"5:korax:rating=10,load=50", true},
        {"x:korax", false},
        {"1:foo:online", false},
        {"1:korax:standby", false},
        {"1:velda:load=300", false},
        {"1:korax:phases=2", false},
        {"1:korax:bogus", false},
        {"70000:korax", false},
        {"1", false},
        {"1:korax:battery=", false},
    };
    for (const auto& c : cases) {
        gwsim::UnitState unit;
        std::string error;
        EXPECT_EQ(gwsim::ParseUnit(c.text, unit, error), c.valid) << c.text << ": " << error;
    }
    gwsim::UnitState unit;
    std::string error;
    // A valid text must also fill the fields: number 2, the velda family, the battery condition
    // and 12 minutes.
    ASSERT_TRUE(gwsim::ParseUnit("2:velda:battery=12", unit, error));
    EXPECT_EQ(unit.number, 2u);
    EXPECT_EQ(unit.family, gwsim::Family::Velda);
    EXPECT_EQ(unit.condition, gwsim::Condition::Battery);
    EXPECT_EQ(unit.minutes, 12u);
}

} // namespace
