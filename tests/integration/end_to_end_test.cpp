// The whole path: the gateway simulator feeds the real agent, the query
// client reads each unit's status back, through state changes, a link
// time-out and its recovery.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <thread>

#include "integration/agent_fixture.h"

using namespace std::chrono_literals;
using itest::DataFolder;
using itest::Process;

namespace {

constexpr const char* kClientPort = "15000"; // Network Port 15002 minus 2

// Unit 1 KORAX with a two-second time-out, unit 2 VELDA.
const char kIni[] =
    "[System]\r\nName=EndToEnd\r\nEventLog=0\r\nPasswordProtection=0\r\n"
    "[Network]\r\nPort=15002\r\n"
    "[UPS_00]\r\nName=Hall\r\nType=KORAX-9-10kVA\r\nDevice=1\r\nConnection=4\r\n"
    "KLDConnTime=0\r\nKLDTimeout=2\r\n"
    "[UPS_01]\r\nName=Servers\r\nType=VELDA-9-3kVA-x\r\nDevice=2\r\nConnection=4\r\n"
    "KLDConnTime=0\r\nKLDTimeout=30\r\n";

class EndToEnd : public itest::ForegroundAgentTest {
  protected:
    void SetUp() override { StartAgent(kIni); }

    // The query client's exit code and output for one unit's status.
    int Status(const std::string& unit, std::string& out) {
        Process query(
            {itest::QueryBin(), "--port", kClientPort, "--timeout", "800", "status", unit}, {},
            true);
        int code = query.Wait(30s);
        out = query.Stdout() + query.Stderr();
        return code;
    }

    void ExpectStatus(const std::string& unit, const std::string& text) {
        std::string out;
        ASSERT_EQ(Status(unit, out), 0) << out;
        EXPECT_NE(out.find("status_text: \"" + text + "\""), std::string::npos)
            << "unit " << unit << ": " << out;
    }
};

struct StateCase {
    std::string korax, velda;
    std::string korax_text, velda_text;
};

TEST_F(EndToEnd, StatesReachTheClient) {
    const std::vector<StateCase> cases = {
        {"online", "online", "On Line", "On Line"},
        {"battery=12", "battery=25", "AC Fail ! Remaining 12 min", "AC Fail ! Remaining 25 min"},
        {"lowbatt=3", "lowbatt=3", "AC Fail, Low Battery !", "AC Fail, Low Battery !"},
        {"bypass", "standby", "On Bypass", "Standby"},
        {"overload", "overload", "Overload", "Overload"},
    };
    for (const auto& c : cases) {
        Feed({"1:korax:" + c.korax, "2:velda:" + c.velda});
        ExpectStatus("1", c.korax_text);
        ExpectStatus("2", c.velda_text);
    }
}

TEST_F(EndToEnd, SilentLinkTimesOutAndRecovers) {
    std::string out;
    // No data yet: no answer.
    EXPECT_EQ(Status("1", out), 1) << out;

    Feed({"1:korax:online", "2:velda:online"});
    ExpectStatus("1", "On Line");

    // Unit 1's gateway falls silent for longer than its two-second time-out;
    // unit 2 keeps its 30 seconds.
    std::this_thread::sleep_for(3500ms);
    EXPECT_EQ(Status("1", out), 1) << out;
    ExpectStatus("2", "On Line");

    // Fresh data brings it back.
    Feed({"1:korax:battery=7"});
    ExpectStatus("1", "AC Fail ! Remaining 7 min");
}

} // namespace
