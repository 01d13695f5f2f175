// NUT variables from KORAX and VELDA records: the status words, and each
// reading present only when the family fills it.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "answers.h"
#include "bridge/nut_vars.h"

using namespace bridge_test;

namespace {

// Builds an entry for one unit, runs UnitVariables and checks that names come out strictly
// increasing, so they are sorted with no duplicates. The model's trailing blank must not appear in
// ups.model.
std::map<std::string, std::string> Vars(std::uint8_t type, const TDevice& d, bool fsd = false,
                                        const char* serial = "SN-1") {
    bridge::UnitEntry entry;
    entry.ident = IdentAnswer(1, "Rack", type, "MODEL-9-1 ");
    entry.data = DataAnswer(1, d);
    entry.serial = serial;
    const bridge::Unit unit{0, 1, "Server \"Rack\"", "rack"};
    std::map<std::string, std::string> vars;
    std::string previous;
    for (const auto& v : bridge::UnitVariables(unit, entry, fsd)) {
        EXPECT_LT(previous, v.name) << "sorted and unique";
        previous = v.name;
        vars[v.name] = v.value;
    }
    return vars;
}

TEST(NutStatus, WordsFromTheSummaryBitsOfEachFamily) {
    struct Case {
        std::uint8_t type;
        std::uint8_t bits;
        std::uint8_t alarm0, alarm1, alarm2;
        const char* words;
    };
    // From these rows: KORAX bit 0x08 gives OB, 0x10 LB, 0x80 BYPASS and 0x02 OVER, and alarm byte
    // 0 bit 0x01 or byte 1 bit 0x10 also give BYPASS, while byte 1 bit 0x01 or byte 2 bit 0x04
    // give ALARM; VELDA 0x04 gives OB, 0x02 LB, 0x08 BYPASS and 0x01 OVER, so 0x0D gives "OB
    // BYPASS OVER".
    const Case cases[] = {
        {kTypeKorax, 0x00, 0, 0, 0, "OL"},
        {kTypeKorax, 0x08, 0, 0, 0, "OB"},
        {kTypeKorax, 0x18, 0, 0, 0, "OB LB"},
        {kTypeKorax, 0x82, 0, 0, 0, "OL BYPASS OVER"},
        {kTypeKorax, 0x00, 0x01, 0, 0, "OL BYPASS"},
        {kTypeKorax, 0x00, 0, 0x10, 0, "OL BYPASS"},
        {kTypeKorax, 0x00, 0, 0x01, 0, "ALARM OL"},
        {kTypeKorax, 0x08, 0, 0, 0x04, "ALARM OB"},
        {kTypeVelda, 0x00, 0, 0, 0, "OL"},
        {kTypeVelda, 0x04, 0, 0, 0, "OB"},
        {kTypeVelda, 0x06, 0, 0, 0, "OB LB"},
        {kTypeVelda, 0x08, 0, 0, 0, "OL BYPASS"},
        {kTypeVelda, 0x0D, 0, 0, 0, "OB BYPASS OVER"},
        {kTypeVelda, 0x51, 0, 0, 0, "OL OVER"},
        // Standby and the two unnamed bits are not NUT status words.
        {kTypeVelda, 0x20 | 0x10 | 0x40, 0, 0, 0, "OL"},
        // Alarm bytes of a VELDA record are not the unit's alarms.
        {kTypeVelda, 0x00, 0xFF, 0xFF, 0xFF, "OL"},
    };
    for (const Case& c : cases) {
        TDevice d{};
        d.hdr_summary_bits = c.bits;
        d.alarm_bytes[0] = c.alarm0;
        d.alarm_bytes[1] = c.alarm1;
        d.alarm_bytes[2] = c.alarm2;
        // Every record carries the same alarm text; the check below asks only whether alarm is
        // filled, and it must be filled exactly when the words hold ALARM.
        SetText(d.alarm_text, sizeof d.alarm_text, "a=0001-0400");
        std::string alarm;
        // StatusWords reads the record as raw bytes, the same layout DataAnswer puts in the
        // answer.
        const unsigned char* block = reinterpret_cast<const unsigned char*>(&d);
        EXPECT_EQ(bridge::StatusWords(c.type, block, alarm), c.words)
            << int(c.type) << " bits " << int(c.bits);
        EXPECT_EQ(alarm.empty(), std::string(c.words).find("ALARM") == std::string::npos);
    }
}

// The numbers are the KoraxRecord ones: runtime 25 minutes gives 1500 seconds, rated power 10
// gives 10000 and rated active power 8 gives 8000. The description keeps its quotes unescaped
// here, since escaping happens in the answer line.
TEST(NutVariables, KoraxSinglePhase) {
    TDevice d = KoraxRecord();
    d.hdr_summary_bits = kKoraxStatusOnBattery;
    const auto vars = Vars(kTypeKorax, d);
    const std::map<std::string, std::string> expected = {
        {"battery.runtime", "1500"},
        {"device.description", "Server \"Rack\""},
        {"device.type", "ups"},
        {"driver.name", "quorvant-bridge"},
        {"driver.version", vars.at("driver.version")},
        {"output.current", "17"},
        {"output.voltage", "230"},
        {"ups.firmware", "12.34"},
        {"ups.load", "37"},
        {"ups.model", "MODEL-9-1"},
        {"ups.power.nominal", "10000"},
        {"ups.realpower", "3000"},
        {"ups.realpower.nominal", "8000"},
        {"ups.serial", "SN-1"},
        {"ups.status", "OB"},
    };
    // driver.version is taken from the result itself, so no exact version is pinned; it must only
    // be non-empty.
    EXPECT_EQ(vars, expected);
    EXPECT_FALSE(vars.at("driver.version").empty());
}

TEST(NutVariables, KoraxThreePhaseAndUnreportedValues) {
    TDevice d = KoraxRecord();
    d.rating_code = 3400;
    d.voltage_2 = 231;
    d.voltage_3 = 229;
    d.current_2 = 0xFFFF;
    d.current_3 = 12;
    d.load_percent_2 = 81;
    d.load_percent_3 = 12;
    d.power_2 = 100;
    d.power_3 = 200;
    d.remaining_minutes = 0xFFFF;
    // Three phases replace output.voltage with one variable per phase; a current of 0xFFFF and an
    // empty serial leave their variables out, and with fsd set the status starts with FSD.
    const auto vars = Vars(kTypeKorax, d, true, "");
    EXPECT_EQ(vars.count("battery.runtime"), 0u);
    EXPECT_EQ(vars.count("ups.serial"), 0u);
    EXPECT_EQ(vars.count("output.voltage"), 0u);
    EXPECT_EQ(vars.at("output.phases"), "3");
    EXPECT_EQ(vars.at("output.L1-N.voltage"), "230");
    EXPECT_EQ(vars.at("output.L2-N.voltage"), "231");
    EXPECT_EQ(vars.at("output.L3-N.voltage"), "229");
    EXPECT_EQ(vars.at("output.L1.current"), "17");
    EXPECT_EQ(vars.count("output.L2.current"), 0u);
    EXPECT_EQ(vars.at("output.L3.current"), "12");
    EXPECT_EQ(vars.at("output.L2.power.percent"), "81");
    // ups.load is the highest phase load, 81 of 37, 81 and 12, and ups.realpower the sum, 3000 +
    // 100 + 200 = 3300.
    EXPECT_EQ(vars.at("ups.load"), "81"); // the highest phase
    EXPECT_EQ(vars.at("ups.realpower"), "3300");
    EXPECT_EQ(vars.at("ups.status"), "FSD OL");
}

TEST(NutVariables, VeldaReportsOnlyWhatItsFramesBrought) {
    // Before any frame: no readings, no firmware.
    TDevice d = VeldaRecordBeforeFrames();
    auto vars = Vars(kTypeVelda, d);
    for (const char* absent :
         {"battery.runtime", "output.voltage", "output.current", "ups.load", "ups.realpower",
          "ups.firmware", "ups.power.nominal", "ups.realpower.nominal", "input.voltage"}) {
        EXPECT_EQ(vars.count(absent), 0u) << absent;
    }
    EXPECT_EQ(vars.at("ups.status"), "OL");

    // A short status frame: phase 1, the runtime; the identification frame
    // the firmware.
    d.state_bytes[0] = '8';
    d.state_bytes[1] = '0';
    d.voltage_1 = 228;
    d.load_percent_1 = 44;
    d.remaining_minutes = 9;
    SetText(d.version_text, sizeof d.version_text, "V2.10");
    vars = Vars(kTypeVelda, d);
    EXPECT_EQ(vars.at("output.voltage"), "228");
    EXPECT_EQ(vars.at("ups.load"), "44");
    // 9 remaining minutes give 540 seconds.
    EXPECT_EQ(vars.at("battery.runtime"), "540");
    EXPECT_EQ(vars.at("ups.firmware"), "V2.10");
    // After this frame, ups.realpower and output.current are still absent.
    EXPECT_EQ(vars.count("ups.realpower"), 0u);
    EXPECT_EQ(vars.count("output.current"), 0u);

    // The power frame marks the currents as not reported; a long status
    // frame brings three phases.
    d.current_1 = d.current_2 = d.current_3 = 0xFFFF;
    d.power_1 = 1000;
    d.power_2 = 1100;
    d.power_3 = 1200;
    d.voltage_2 = 229;
    d.voltage_3 = 230;
    vars = Vars(kTypeVelda, d);
    // The sum of the three phases: 1000 + 1100 + 1200 = 3300.
    EXPECT_EQ(vars.at("ups.realpower"), "3300");
    EXPECT_EQ(vars.at("output.L3-N.voltage"), "230");
    EXPECT_EQ(vars.count("output.L1.current"), 0u);
    // Even with readings present, a VELDA unit gives no ups.power.nominal.
    EXPECT_EQ(vars.count("ups.power.nominal"), 0u);
}

TEST(NutVariables, UndecodedFamilyGivesOnlyIdentity) {
    // An undecoded family with a full KORAX record still gives no status or readings, only
    // identity variables such as ups.model.
    const auto vars = Vars(kTypeVelda3, KoraxRecord());
    EXPECT_EQ(vars.count("ups.status"), 0u);
    EXPECT_EQ(vars.count("ups.firmware"), 0u);
    EXPECT_EQ(vars.count("output.voltage"), 0u);
    EXPECT_EQ(vars.count("battery.runtime"), 0u);
    EXPECT_EQ(vars.at("ups.model"), "MODEL-9-1");
}

} // namespace
