// The agent in the foreground: start-up trace, stop by Ctrl+C and by
// signal, and the missing configuration.
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

#include "integration/process.h"

using namespace std::chrono_literals;
using itest::DataFolder;
using itest::Process;

namespace {

const char kMinimalIni[] = "[System]\r\nName=Test\r\nEventLog=2\r\n[Network]\r\nPort=15002\r\n";

std::vector<std::string> AgentEnv(const DataFolder& data) {
    return {"ALLUSERSPROFILE=" + data.root.path()};
}

// Waits until the Timer thread has brought the gateway link up. Its trace
// runs beside the service's own "Timer thread ... OK", so the "OK" may come
// after the link's start-up lines; the service writes nothing more after it
// but its start event, hence the short settle.
bool WaitForStart(const Process& agent) {
    if (!agent.WaitForOutput("\n Start communication and control ... \n", 10s))
        return false;
    std::this_thread::sleep_for(300ms);
    return true;
}

size_t Find(const std::string& text, const std::string& what, size_t from = 0) {
    return text.find(what, from);
}

TEST(Foreground, StartsTracesAndStopsOnCtrlC) {
    DataFolder data;
    data.WriteIni("balvix.ini", kMinimalIni);
    Process agent({itest::AgentBin(), "-debug"}, AgentEnv(data));
    ASSERT_TRUE(WaitForStart(agent)) << agent.Stdout();
    agent.Signal(SIGINT);
    EXPECT_EQ(agent.Wait(15s), 0);

    std::string out = agent.Stdout();
    size_t start = Find(out, "\nStart Service\n");
    size_t threads = Find(out, "\nStart threads:", start);
    size_t network = Find(out, "\n   Network thread ... ", threads);
    size_t ok = Find(out, "OK", network);
    size_t timer = Find(out, "\n   Timer thread ... ", ok);
    ASSERT_NE(start, std::string::npos) << out;
    EXPECT_NE(threads, std::string::npos) << out;
    EXPECT_NE(network, std::string::npos) << out;
    EXPECT_NE(ok, std::string::npos) << out;
    EXPECT_NE(timer, std::string::npos) << out;

    size_t handler = Find(out, "\n\rControlHandler - CTRL_BREAK_EVENT ");
    size_t stop_start = Find(out, "\n\rStopService-start", handler);
    size_t stop_end = Find(out, "\n\rStopService-end", stop_start);
    size_t stopped = Find(out, "\nStopped main cycle !", stop_end);
    EXPECT_NE(handler, std::string::npos) << out;
    EXPECT_NE(stop_start, std::string::npos) << out;
    EXPECT_NE(stop_end, std::string::npos) << out;
    EXPECT_NE(stopped, std::string::npos) << out;

    // EventLog=2: the file holds the start and the stop, with CR LF ends.
    std::string events = data.Read("event.log");
    EXPECT_NE(events.find("    Start Lintavor\r\n"), std::string::npos) << events;
    EXPECT_NE(events.find("    Stop service Lintavor\r\n"), std::string::npos) << events;
}

// A data folder whose path does not fit is a folder without "balvix.ini":
// the agent stops, and never reads the one in its current directory.
TEST(Foreground, TooLongDataFolderIsNotTheCurrentDirectory) {
    if (itest::Wrapped()) {
        // Wine sets ALLUSERSPROFILE from its own prefix, so the agent cannot
        // be handed a folder this long; the backend's refusal of a folder
        // that does not fit is a unit test there (PlatformFolders).
        GTEST_SKIP() << "the all-users folder cannot be set under Wine";
    }
    DataFolder here;
    here.WriteIni("balvix.ini", "[System]\nName=current directory\n");
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(here.balvix());
    const std::string too_long = "/tmp/" + std::string(400, 'x');
    Process agent({itest::AgentBin(), "-debug"}, {"ALLUSERSPROFILE=" + too_long});
    std::filesystem::current_path(saved);
    EXPECT_EQ(agent.Wait(20s), 2) << agent.Stdout();
    EXPECT_EQ(agent.Stdout().find("Start threads"), std::string::npos) << agent.Stdout();
    if (!itest::Wrapped()) {
        EXPECT_NE(agent.Stderr().find("Error: Cannot open initialization file!"), std::string::npos)
            << agent.Stderr();
    }
}

TEST(Foreground, MissingConfigurationEndsWithExitCodeTwo) {
    DataFolder data; // no balvix.ini
    Process agent({itest::AgentBin(), "-debug"}, AgentEnv(data));
    EXPECT_EQ(agent.Wait(20s), 2);
    EXPECT_EQ(agent.Stdout().find("Start threads"), std::string::npos) << agent.Stdout();
    if (!itest::Wrapped()) {
        // Linux shows the message on stderr; Wine's console-session message
        // shows nothing.
        EXPECT_NE(agent.Stderr().find("Error: Cannot open initialization file!"), std::string::npos)
            << agent.Stderr();
    }
}

TEST(Foreground, DebugLogFromTheConfiguration) {
    DataFolder data;
    data.WriteIni("balvix.ini", "[System]\nDebugLog=1\nDebugMode=7\n[Network]\nPort=15002\n");
    Process agent({itest::AgentBin(), "-log"}, AgentEnv(data));
    ASSERT_TRUE(WaitForStart(agent)) << agent.Stdout();
    agent.Signal(SIGINT);
    EXPECT_EQ(agent.Wait(15s), 0);
    std::string log = data.Read("debugkld.log");
    EXPECT_NE(log.find("\r\nStart threads:"), std::string::npos) << log;
    EXPECT_NE(log.find("\r\nStopped main cycle !"), std::string::npos) << log;
    // Every LF of the trace is stored as CR LF.
    for (size_t i = log.find('\n'); i != std::string::npos; i = log.find('\n', i + 1)) {
        ASSERT_GT(i, 0u);
        EXPECT_EQ(log[i - 1], '\r') << "bare LF at " << i;
    }
}

// Wine ends a process on SIGTERM without running a handler: Linux only.
TEST(ForegroundLinux, TerminationSignalExitsWithOne) {
    if (std::getenv("QUORVANT_WRAPPER") != nullptr) {
        GTEST_SKIP() << "SIGTERM runs no handler under Wine";
    }
    DataFolder data;
    data.WriteIni("balvix.ini", kMinimalIni);
    Process agent({itest::AgentBin(), "-debug"}, AgentEnv(data));
    ASSERT_TRUE(WaitForStart(agent)) << agent.Stdout();
    agent.Signal(SIGTERM);
    agent.Signal(SIGTERM); // a second signal is ignored
    EXPECT_EQ(agent.Wait(15s), 1);
    std::string out = agent.Stdout();
    size_t first = out.find("Received termination signal 15 [FX]");
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("Received termination signal", first + 1), std::string::npos) << out;
    std::string events = data.Read("event.log");
    EXPECT_NE(events.find("Received termination signal 15 [FX]\r\n"), std::string::npos);
}

} // namespace
