// The gateway simulator against the real agent: identifications, data
// requests, the gateway check and a scripted power failure.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "integration/agent_fixture.h"

using namespace std::chrono_literals;
using itest::DataFolder;
using itest::Process;

namespace {

// Unit 1 KORAX from any gateway, unit 2 VELDA from 127.0.0.1, unit 3 VELDA
// from a gateway named by a host name (no gateway may speak for it).
const char kGatewayIni[] =
    "[System]\r\nName=Test\r\nEventLog=2\r\n[Network]\r\nPort=15002\r\n"
    "[UPS_00]\r\nName=Main hall\r\nType=KORAX-9-0000\r\nDevice=1\r\nConnection=4\r\n"
    "IPAddress=\r\nKLDConnTime=0\r\nKLDTimeout=30\r\n"
    "[UPS_01]\r\nName=Server room\r\nType=VELDA-9-0000\r\nDevice=2\r\nConnection=4\r\n"
    "IPAddress=127.0.0.1\r\nKLDConnTime=0\r\nKLDTimeout=30\r\n"
    "[UPS_02]\r\nName=Other\r\nType=VELDA-9-0000\r\nDevice=3\r\nConnection=4\r\n"
    "IPAddress=gw.example\r\nKLDConnTime=0\r\nKLDTimeout=30\r\n";

// Each test runs against an agent started from kGatewayIni; the fixture keeps it as agent_ and its
// data folder as data_.
class GatewayLink : public itest::ForegroundAgentTest {
  protected:
    void SetUp() override { StartAgent(kGatewayIni); }

    // The simulator's arguments follow its binary. The caller owns the returned process and must
    // wait on it before reading its output.
    static std::unique_ptr<Process> Gwsim(const std::vector<std::string>& args) {
        std::vector<std::string> command{GWSIM_BIN};
        command.insert(command.end(), args.begin(), args.end());
        return std::make_unique<Process>(command, std::vector<std::string>{}, false);
    }
};

TEST_F(GatewayLink, UnitsAreAskedForDataAndDecoded) {
    // Each state argument is unit:family:state. The agent is expected to refuse unit 3, because
    // its IPAddress is not an IPv4 address.
    auto gwsim = Gwsim({"--period", "0.5", "--count", "2", "1:korax:battery=12", "2:velda:standby",
                        "3:velda:online"});
    ASSERT_EQ(gwsim->Wait(30s), 0) << gwsim->Stderr();
    const std::string out = gwsim->Stdout();
    // Units 1 and 2 get the same identification answer. Unit 3 gets a different one, which the
    // simulator prints as "(not now)", and never the answer the others get.
    EXPECT_NE(out.find("unit 1 KORAX: identification -> 0x28, sent 106 bytes"), std::string::npos)
        << out;
    EXPECT_NE(out.find("unit 2 VELDA: identification -> 0x28, sent"), std::string::npos) << out;
    EXPECT_NE(out.find("unit 3 VELDA: identification -> 0x29 (not now)"), std::string::npos) << out;
    EXPECT_EQ(out.find("unit 3 VELDA: identification -> 0x28"), std::string::npos) << out;

    // Each frame kind of the VELDA block is traced; other threads' lines may
    // fall between them.
    ASSERT_TRUE(agent_->WaitForOutput("R/C...", 10s)) << agent_->Stdout();
    // The trace is read only after "R/C...", the frame kind awaited, has appeared, so the earlier
    // kinds are expected to be in it by then.
    const std::string trace = agent_->Stdout();
    for (const char* kind : {"\nG/I...", "G/N...", "R/S...", "R/E...", "R/C..."}) {
        EXPECT_NE(trace.find(kind), std::string::npos) << kind;
    }
    // The agent traces port 799, which is separate from Network Port=15002 in the configuration.
    EXPECT_NE(trace.find("\nOpen TCP/IP active port [799] ... "), std::string::npos) << trace;
    EXPECT_NE(trace.find("\nKLD347 unit Main hall (device 1): no IPAddress, any gateway may"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("\nKLD347 unit Other (device 3): IPAddress \"gw.example\" is not an "
                         "IPv4 address"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("\n Start communication and control ... \n"), std::string::npos);
    // Recognitions are traced for devices 0 and 1, and one is traced with no device at all.
    EXPECT_NE(trace.find("\nVORTA_IDENT: recognized 0x28 for device: 0"), std::string::npos);
    EXPECT_NE(trace.find("\nVORTA_IDENT: recognized 0x28 for device: 1"), std::string::npos);
    EXPECT_NE(trace.find("\n VORTA_IDENT: recognized 0x28 without device"), std::string::npos);
}

TEST_F(GatewayLink, ScriptPlaysAPowerFailure) {
    // Script lines read "at SECONDS unit N STATE" or "at SECONDS end", and lines starting with #
    // are comments. The command-line state is the unit's state before the first step.
    data_.root.Write("failure.txt", "# mains fail after one second, battery runs low\n"
                                    "at 0 unit 1 online\n"
                                    "at 1 unit 1 battery=10\n"
                                    "at 2 unit 1 lowbatt=2\n"
                                    "at 2.5 end\n");
    auto gwsim = Gwsim(
        {"--period", "0.5", "--script", data_.root.path() + "/failure.txt", "1:korax:online"});
    ASSERT_EQ(gwsim->Wait(30s), 0) << gwsim->Stderr();
    const std::string out = gwsim->Stdout();
    // Each search starts at the previous match, so the four lines must appear in this order. A
    // missing line makes every later search start at npos and fail too.
    const std::size_t online =
        out.find("unit 1 KORAX: identification -> 0x28, sent 106 bytes: online");
    const std::size_t battery = out.find("sent 106 bytes: battery 10 min", online);
    const std::size_t low = out.find("sent 106 bytes: lowbatt 2 min", battery);
    const std::size_t end = out.find("script: end", low);
    EXPECT_NE(online, std::string::npos) << out;
    EXPECT_NE(battery, std::string::npos) << out;
    EXPECT_NE(low, std::string::npos) << out;
    EXPECT_NE(end, std::string::npos) << out;
}

// The descriptors the agent holds; -1 when they cannot be counted (another
// system, or the agent runs under a wrapper).
long AgentDescriptors(const Process& agent) {
    // A non-empty QUORVANT_WRAPPER means the agent runs under a wrapper, where the pid does not
    // map to a readable /proc entry.
    const char* wrapper = std::getenv("QUORVANT_WRAPPER");
    const std::string folder = "/proc/" + std::to_string(agent.pid()) + "/fd";
    if ((wrapper != nullptr && *wrapper != '\0') || !std::filesystem::exists(folder))
        return -1;
    long count = 0;
    // Each entry of /proc/<pid>/fd is one open descriptor of the agent.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        count++;
    return count;
}

TEST_F(GatewayLink, GatewayClosingAfterItsDataIsForgotten) {
    // Many short exchanges, each closing its connection after the data
    // frame: the agent serves them all and keeps no descriptor of them.
    auto warm_up = Gwsim({"--count", "1", "1:korax:online"});
    // One exchange runs before the baseline, so the count taken next already includes whatever the
    // first exchange leaves open for good; only growth over the 200 exchanges fails the test.
    ASSERT_EQ(warm_up->Wait(30s), 0);
    std::this_thread::sleep_for(300ms);
    const long before = AgentDescriptors(*agent_);
    auto gwsim = Gwsim({"--period", "0.02", "--count", "200", "1:korax:online"});
    ASSERT_EQ(gwsim->Wait(60s), 0) << gwsim->Stderr();
    const std::string out = gwsim->Stdout();
    // Each accepted identification prints "-> 0x28" once. Searching from at + 1 counts each match
    // once, so --count 200 must give exactly 200.
    std::size_t exchanges = 0;
    for (std::size_t at = out.find("-> 0x28"); at != std::string::npos;
         at = out.find("-> 0x28", at + 1))
        exchanges++;
    EXPECT_EQ(exchanges, 200u) << out;
    // If the descriptors cannot be counted, only the exchange count is checked.
    if (before < 0)
        return;
    long after = AgentDescriptors(*agent_);
    // The agent may still be closing the last connections, so the count is retried for up to 50
    // times 100 ms, five seconds in all.
    for (int i = 0; i < 50 && after != before; i++) {
        std::this_thread::sleep_for(100ms);
        after = AgentDescriptors(*agent_);
    }
    EXPECT_EQ(after, before);
}

} // namespace
