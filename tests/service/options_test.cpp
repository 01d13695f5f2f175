/*
 * Checks how ReadOptions turns a command line into a command and the trace switches, and how
 * ApplyConfiguredTrace then merges the configuration's DebugLog and DebugMode into those switches.
 * Read builds an argv with a program name in front and passes it on. Each test then compares the
 * returned OptionCommand, the index and the process-wide globals start_app, bDebug, bDebugLog,
 * k_monitor and k_monitor1 with expected values. The fixture resets all process state around every
 * test, and the table loops also call ServiceReset before each case, because the switches are
 * globals that would otherwise carry from one case into the next.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "config/ini.h"
#include "diag/trace.h"
#include "service/service.h"
#include "support/reset.h"

namespace {

// One row of the command-line table: the arguments after the program name, the command ReadOptions
// must return, and the value each global must hold afterwards.
struct OptionCase {
    std::vector<std::string> args;
    OptionCommand command;
    int start_app;
    int debug, debug_log, monitor, monitor1;
    std::string group; // ProcessPriority after reading
};

class OptionsTest : public ::testing::Test {
  protected:
    void SetUp() override { support::ResetProcessState(); }
    void TearDown() override { support::ResetProcessState(); }
};

// Takes the arguments by value so their buffers outlive the ReadOptions call that points into
// them; argv[0] is the program name, so the first argument is argv[1].
OptionCommand Read(std::vector<std::string> args, int& index) {
    std::vector<char*> argv;
    // A writable static array, because argv needs char* and must not point into a string literal.
    static char program[] = "quorvant";
    argv.push_back(program);
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    return ReadOptions(static_cast<int>(argv.size()), argv.data(), index);
}

TEST_F(OptionsTest, CommandLinesSetSwitchesAndStopAtTheFirstCommand) {
    const std::vector<OptionCase> cases = {
        {{}, OptionCommand::None, 0, 0, 0, 0, 0, ""},
        {{"-debug"}, OptionCommand::None, 1, 1, 0, 0, 0, ""},
        {{"-log"}, OptionCommand::None, 1, 1, 1, 0, 0, ""},
        {{"-debugmax"}, OptionCommand::None, 1, 1, 0, 10, 10, ""},
        {{"-logmax"}, OptionCommand::None, 1, 1, 1, 10, 10, ""},
        // -debug does not touch the levels either way round.
        {{"-debug", "-debugmax"}, OptionCommand::None, 1, 1, 0, 10, 10, ""},
        {{"-debugmax", "-debug"}, OptionCommand::None, 1, 1, 0, 10, 10, ""},
        {{"-logmax", "-debug"}, OptionCommand::None, 1, 1, 0, 10, 10, ""},
        // Case matters; unknown arguments are skipped.
        {{"-DEBUG", "bogus"}, OptionCommand::None, 0, 0, 0, 0, 0, ""},
        // The first command option wins and ends the reading.
        {{"-stop", "-start"}, OptionCommand::Stop, 0, 0, 0, 0, 0, ""},
        {{"-log", "-remove", "-debugmax"}, OptionCommand::Remove, 1, 1, 1, 0, 0, ""},
        {{"-install"}, OptionCommand::Install, 0, 0, 0, 0, 0, ""},
        {{"-install1", "-debug"}, OptionCommand::InstallOnDemand, 0, 0, 0, 0, 0, ""},
        {{"-restart"}, OptionCommand::Restart, 0, 0, 0, 0, 0, ""},
        {{"-quit"}, OptionCommand::Quit, 0, 0, 0, 0, 0, ""},
        {{"-start"}, OptionCommand::Start, 0, 0, 0, 0, 0, ""},
        // The inspecting commands take their place in the reading: a trace
        // option before them applies, an earlier command wins.
        {{"-check"}, OptionCommand::Check, 0, 0, 0, 0, 0, ""},
        {{"--help"}, OptionCommand::Help, 0, 0, 0, 0, 0, ""},
        {{"--version"}, OptionCommand::Version, 0, 0, 0, 0, 0, ""},
        {{"-debug", "-check"}, OptionCommand::Check, 1, 1, 0, 0, 0, ""},
        {{"-logmax", "--version", "-debug"}, OptionCommand::Version, 1, 1, 1, 10, 10, ""},
        {{"-check", "-debugmax"}, OptionCommand::Check, 0, 0, 0, 0, 0, ""},
        {{"-stop", "-check"}, OptionCommand::Stop, 0, 0, 0, 0, 0, ""},
        {{"-check", "-stop"}, OptionCommand::Check, 0, 0, 0, 0, 0, ""},
        {{"--help", "-remove"}, OptionCommand::Help, 0, 0, 0, 0, 0, ""},
        {{"-remove", "--help"}, OptionCommand::Remove, 0, 0, 0, 0, 0, ""},
        {{"-Check", "-help", "--HELP", "-version"}, OptionCommand::None, 0, 0, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        // Resets the switches between rows; SetUp runs only once for the whole table.
        ServiceReset();
        int index = 0;
        std::string line;
        for (const auto& a : c.args) {
            // The joined arguments label each failing expectation, so a failure names its command
            // line.
            line += a + " ";
        }
        EXPECT_EQ(Read(c.args, index), c.command) << line;
        EXPECT_EQ(start_app, c.start_app) << line;
        EXPECT_EQ(bDebug.load(), c.debug) << line;
        EXPECT_EQ(bDebugLog.load(), c.debug_log) << line;
        EXPECT_EQ(k_monitor.load(), c.monitor) << line;
        EXPECT_EQ(k_monitor1.load(), c.monitor1) << line;
    }
}

TEST_F(OptionsTest, CommandIndexPointsAtTheOption) {
    int index = 0;
    EXPECT_EQ(Read({"-debug", "-install", "-debug"}, index), OptionCommand::Install);
    // The index counts argv positions including the program name, so "-install" as the second
    // argument is at 2.
    EXPECT_EQ(index, 2);
}

// After -install the next argument is the load-order group, whatever it
// looks like: the reading stops at -install, so WinMain takes the argument
// after it.
TEST_F(OptionsTest, InspectingOptionAfterInstallIsTheGroup) {
    for (const char* option : {"--help", "--version", "-check"}) {
        for (const char* install : {"-install", "-install1"}) {
            int index = 0;
            std::vector<std::string> args = {"-debug", install, option};
            const OptionCommand expected = std::string(install) == "-install"
                                               ? OptionCommand::Install
                                               : OptionCommand::InstallOnDemand;
            EXPECT_EQ(Read(args, index), expected);
            EXPECT_EQ(index, 2) << install << " " << option;
            // The "-debug" before the install option is read before the reading stops, so it still
            // sets start_app.
            EXPECT_EQ(start_app, 1);
        }
    }
    int index = 0;
    EXPECT_EQ(Read({"-install", "--help"}, index), OptionCommand::Install);
    EXPECT_EQ(Read({"-install1", "-check"}, index), OptionCommand::InstallOnDemand);
    // The same index variable is overwritten by the second Read, and "-install1" as the first
    // argument is at position 1.
    EXPECT_EQ(index, 1);
}

// One row of the trace table: arguments, the configuration's DebugLog and DebugMode, and the
// switch values expected after ApplyConfiguredTrace.
struct TraceCase {
    std::vector<std::string> args;
    int debug_log_setting, debug_mode;
    int debug, debug_log, monitor, monitor1;
};

// For example, with no arguments, DebugLog 1 and DebugMode 0, the table expects both debug
// switches on and levels 3 and 2. With DebugMode 7 it expects levels 7 and 0.
TEST_F(OptionsTest, ConfigurationTraceSettings) {
    const std::vector<TraceCase> cases = {
        {{}, 0, 0, 0, 0, 0, 0},
        {{}, 1, 7, 1, 1, 7, 0},
        {{}, 1, 0, 1, 1, 3, 2},
        {{"-debug"}, 0, 0, 1, 0, 3, 2},
        {{"-log"}, 0, 0, 1, 1, 3, 2},
        {{"-debugmax"}, 0, 0, 1, 0, 10, 10},
        {{"-logmax"}, 0, 0, 1, 1, 10, 10},
        {{"-debugmax"}, 1, 5, 1, 1, 5, 10},
        {{"-debug"}, 1, 5, 1, 1, 5, 0},
        {{"-debugmax"}, 1, 2, 1, 1, 3, 2},
    };
    for (const auto& c : cases) {
        ServiceReset();
        int index = 0;
        // Only the switches the reading sets matter here, so the returned command is not checked.
        Read(c.args, index);
        INI.System.DebugLog = static_cast<std::uint8_t>(c.debug_log_setting);
        INI.System.DebugMode = static_cast<std::uint8_t>(c.debug_mode);
        // Must follow Read and the two assignments, because it combines the command-line switches
        // with the configuration values just stored.
        ApplyConfiguredTrace();
        std::string line = (c.args.empty() ? "(service)" : c.args[0]) +
                           " DebugLog=" + std::to_string(c.debug_log_setting) +
                           " DebugMode=" + std::to_string(c.debug_mode);
        EXPECT_EQ(bDebug.load(), c.debug) << line;
        EXPECT_EQ(bDebugLog.load(), c.debug_log) << line;
        EXPECT_EQ(k_monitor.load(), c.monitor) << line;
        EXPECT_EQ(k_monitor1.load(), c.monitor1) << line;
    }
}

} // namespace
