// A foreground agent (-debug) on a data folder of its own, for tests that
// drive it through the gateway simulator and the query client. Ctrl+C ends
// it after each test, with exit code 0.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "integration/process.h"

namespace itest {

inline constexpr unsigned short kAgentGatewayPort = 799;
inline constexpr std::chrono::seconds kPortReleaseLimit{5};

class ForegroundAgentTest : public ::testing::Test {
  protected:
    // Writes balvix.ini and starts the agent; returns once its gateway port
    // is open.
    void StartAgent(const char* ini) {
        using namespace std::chrono_literals;
        // Under Wine the server closes an ended agent's sockets a moment
        // after the process is gone: the previous test's agent may still
        // hold the port that long.
        const auto release_by = std::chrono::steady_clock::now() + kPortReleaseLimit;
        while (TcpPortOpen(kAgentGatewayPort) && std::chrono::steady_clock::now() < release_by) {
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_FALSE(TcpPortOpen(kAgentGatewayPort)) << "port 799 is taken";
        data_.WriteIni("balvix.ini", ini);
        agent_ = std::make_unique<Process>(
            std::vector<std::string>{AgentBin(), "-debug"},
            std::vector<std::string>{"ALLUSERSPROFILE=" + data_.root.path()});
        ASSERT_TRUE(WaitForTcpPort(kAgentGatewayPort, 20s)) << agent_->Stdout();
    }

    void TearDown() override {
        using namespace std::chrono_literals;
        if (agent_) {
            agent_->Signal(SIGINT);
            EXPECT_EQ(agent_->Wait(15s), 0) << agent_->Stderr();
        }
    }

    // Two rounds of the gateway simulator for the given units.
    static void Feed(const std::vector<std::string>& units) {
        using namespace std::chrono_literals;
        std::vector<std::string> command{GWSIM_BIN, "--period", "0.3", "--count", "2"};
        command.insert(command.end(), units.begin(), units.end());
        Process gwsim(command, {}, false);
        ASSERT_EQ(gwsim.Wait(30s), 0) << gwsim.Stdout() << gwsim.Stderr();
    }

    DataFolder data_;
    std::unique_ptr<Process> agent_;
};

} // namespace itest
