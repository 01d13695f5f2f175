// quorvant-query against the agent's UDP server running in this process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "agent/server.h"
#include "config/ini.h"
#include "device/device.h"
#include "diag/trace.h"
#include "process.h"
#include "service/service.h"
#include "support/record.h"
#include "support/reset.h"

#ifdef QUERY_BIN
namespace {

// Runs the agent's UDP network loop on a thread of this process, with one unit (number 12) in slot
// 1, and runs the query tool as a child process against its port.
class QueryTool : public ::testing::Test {
  protected:
    void SetUp() override {
        support::ResetProcessState();
        plat::SocketLibInfo info;
        ASSERT_TRUE(plat::SocketLibStart(info));
        // Every slot gets its own shared record, allocated with its slot index, before the startup
        // record is filled in.
        for (int slot = 0; slot < kMaxDevices; ++slot) {
            SM_DEV[slot] = static_cast<TDevice*>(
                SHmalloc(sizeof(TDevice), 1, static_cast<unsigned short>(slot)));
            ASSERT_NE(SM_DEV[slot], nullptr);
        }
        // The quotes in the name are there so that `IdentAndBrowse` can check that they are
        // escaped in JSON.
        TDevice& dev = support::AddStartupRecord(1, {.name = "Rack \"A\" UPS",
                                                     .device_number = 12,
                                                     .device_type = kTypeKorax,
                                                     .connection = kConnectionGateway,
                                                     .model_code = "KORAX1234567"});
        // The counts are the exact lengths of the texts, 26 and 5, so no terminating zero is
        // copied.
        std::memcpy(dev.status_text, "AC Fail ! Remaining 12 min", 26);
        std::memcpy(dev.condition_text, "Alarm", 5);
        dev.status_code = 2;
        dev.voltage_1 = 231;
        // The query tool prints this value as "not reported" in text and as null in JSON.
        dev.current_2 = 0xFFFF;
        dev.load_percent_1 = 42;
        dev.remaining_minutes = 12;
        dev.rated_power = 10;
        ready_status[1].store(1);
        // Expected back in the JSON status and in the browse summary.
        INI.System.PasswordProtection = 321;

        std::random_device seed;
        // Tries up to 50 random ports in 30000–38999. A zero socket from `udp_open` counts as a
        // failure, and the loop ends at the first port that opens.
        for (int i = 0; i < 50 && port_ == 0; ++i) {
            const unsigned short candidate = static_cast<unsigned short>(30000 + seed() % 9000);
            const plat::Socket s = udp_open(0, candidate);
            if (s != 0) {
                // The network loop serves whatever socket is stored here.
                pasive_udp_socket.store(s);
                port_ = candidate;
            }
        }
        ASSERT_NE(port_, 0);
        // Cleared before the thread starts; `TearDown` sets it to 1 to end the loop and then
        // joins.
        ExitthreadhNetworkProcess.store(0);
        network_ = std::thread([] { NetworkTimerProcess(nullptr); });
    }
    void TearDown() override {
        ExitthreadhNetworkProcess.store(1);
        if (network_.joinable()) {
            network_.join();
        }
        // Runs only after the join, so the process state is not reset under a running network
        // thread.
        support::ResetProcessState();
    }
    // Runs the tool; its exit status, and its standard output in `output`.
    int Run(const std::string& args, std::string& output) {
        // `args` is split at whitespace, so no single argument can contain a blank; "--json status
        // 12" adds three words after the port.
        std::vector<std::string> command = {QUERY_BIN, "--port", std::to_string(port_)};
        std::istringstream words(args);
        for (std::string w; words >> w;) {
            command.push_back(w);
        }
        itest::Process tool(command, {});
        const int status = tool.Wait(std::chrono::seconds(30));
        output = tool.Stdout();
        return status;
    }

    unsigned short port_ = 0;
    std::thread network_;
};

TEST_F(QueryTool, StatusAsTextAndJson) {
    std::string out;
    ASSERT_EQ(Run("status 12", out), 0);
    EXPECT_NE(out.find("status_code: 2"), std::string::npos) << out;
    EXPECT_NE(out.find("status_text: \"AC Fail ! Remaining 12 min\""), std::string::npos) << out;
    ASSERT_EQ(Run("--json status 12", out), 0);
    EXPECT_NE(out.find("\"condition_text\": \"Alarm\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"password\": 321"), std::string::npos) << out;
}

TEST_F(QueryTool, DeviceDataDecodedWithUnits) {
    std::string out;
    ASSERT_EQ(Run("data 12", out), 0);
    EXPECT_NE(out.find("voltage_1: 231 V"), std::string::npos) << out;
    EXPECT_NE(out.find("current_2: not reported"), std::string::npos) << out;
    EXPECT_NE(out.find("load_percent_1: 42%"), std::string::npos) << out;
    EXPECT_NE(out.find("remaining_minutes: 12 min"), std::string::npos) << out;
    EXPECT_NE(out.find("rated_power: 10 kVA"), std::string::npos) << out;
    ASSERT_EQ(Run("--json data 12", out), 0);
    EXPECT_NE(out.find("\"current_2\": null"), std::string::npos) << out;
}

TEST_F(QueryTool, IdentAndBrowse) {
    std::string out;
    ASSERT_EQ(Run("--json ident 12", out), 0);
    EXPECT_NE(out.find("\"name\": \"Rack \\\"A\\\" UPS\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"family\": \"KORAX\""), std::string::npos) << out;
    ASSERT_EQ(Run("browse 12", out), 0);
    EXPECT_NE(out.find("1 unit(s), password 321"), std::string::npos) << out;
    EXPECT_NE(out.find("slot: 2"), std::string::npos) << out;
}

TEST_F(QueryTool, TimeOutAndUsageErrors) {
    std::string out;
    // An unknown unit gets no answer, so the tool exits 1 after its time-out. Usage errors, a
    // missing unit number or port 0, exit 2.
    EXPECT_EQ(Run("--timeout 300 status 99", out), 1) << "no answer for an unknown unit";
    EXPECT_EQ(Run("status", out), 2);
    EXPECT_EQ(Run("--port 0 status 12", out), 2);
    EXPECT_EQ(Run("--help", out), 0);
    EXPECT_NE(out.find("usage: quorvant-query"), std::string::npos);
}

// The unit's status does not change during the three polls, so its status block is printed only
// once.
TEST_F(QueryTool, WatchPrintsOnlyChanges) {
    std::string out;
    ASSERT_EQ(Run("--watch 1 --count 3 status 12", out), 0);
    std::size_t stamps = 0;
    for (std::size_t at = out.find("status_code:"); at != std::string::npos;
         at = out.find("status_code:", at + 1)) {
        ++stamps;
    }
    EXPECT_EQ(stamps, 1u) << out;
}

} // namespace
#endif
