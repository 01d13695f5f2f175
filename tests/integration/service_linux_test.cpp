// The service commands against systemd, with a stand-in systemctl on PATH
// that records its arguments and a unit folder of the test's own.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "integration/process.h"

using namespace std::chrono_literals;

namespace {

// Shell script installed as systemctl. It appends each call's arguments as one line to
// $STANDIN_LOG, so Calls() shows the exact sequence of calls. `is-active --quiet` succeeds only
// when STANDIN_ACTIVE=1. Plain `is-active` prints STANDIN_STATE, or inactive by default. `start`
// exits 1 when STANDIN_FAIL_START=1, and every other command succeeds.
const char kStandIn[] = R"(#!/bin/sh
echo "$*" >> "$STANDIN_LOG"
case "$1" in
is-active)
    if [ "$2" = "--quiet" ]; then [ "${STANDIN_ACTIVE:-0}" = 1 ]; exit $?; fi
    echo "${STANDIN_STATE:-inactive}"; exit 0 ;;
start) [ "${STANDIN_FAIL_START:-0}" = 1 ] && exit 1; exit 0 ;;
esac
exit 0
)";

// Each test gets its own temporary folder with a bin/ folder, which holds the script and comes
// first on PATH, and a units/ folder, which is passed as QUORVANT_SYSTEMD_DIR. Unit files and
// systemctl calls therefore stay inside the test.
class ServiceCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // Unlike Wrapped(), this also skips when QUORVANT_WRAPPER is set but empty.
        if (std::getenv("QUORVANT_WRAPPER") != nullptr) {
            GTEST_SKIP() << "systemd commands are the Linux build's";
        }
        if (geteuid() != 0) {
            GTEST_SKIP() << "installing a service needs root";
        }
        std::filesystem::create_directories(bin() + "");
        std::filesystem::create_directories(units());
        // Written first, then made executable (0755). Without the execute bit, a PATH search would
        // pass over the script and find /usr/bin/systemctl.
        dir_.Write("bin/systemctl", kStandIn);
        chmod((bin() + "/systemctl").c_str(), 0755);
    }
    std::string bin() const { return dir_.path() + "/bin"; }
    std::string units() const { return dir_.path() + "/units"; }
    std::string unit_file() const { return units() + "/quorvant.service"; }
    std::string Calls() const { return dir_.Read("calls"); }
    std::string Unit() const { return dir_.Read("units/quorvant.service"); }

    // Runs the agent with the stand-in; returns its exit code.
    int Run(const std::vector<std::string>& args, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> command = {itest::AgentBin()};
        command.insert(command.end(), args.begin(), args.end());
        // ALLUSERSPROFILE is fixed so the unit's Environment= and ReadWritePaths= lines can be
        // predicted. Entries in extra come later, so putenv lets them override these.
        std::vector<std::string> env = {
            "PATH=" + bin() + ":/usr/bin:/bin", "QUORVANT_SYSTEMD_DIR=" + units(),
            "STANDIN_LOG=" + dir_.path() + "/calls", "ALLUSERSPROFILE=/srv/data"};
        env.insert(env.end(), extra.begin(), extra.end());
        itest::Process p(command, env, false);
        int code = p.Wait(60s);
        // Kept in fields so the tests can check them after p and its output folder are gone.
        out_ = p.Stdout();
        err_ = p.Stderr();
        return code;
    }
    support::TempFolder dir_;
    std::string out_, err_;
};

TEST_F(ServiceCommands, InstallOnDemandWritesTheUnitWithoutEnablingIt) {
    // -install1 writes the unit and reloads systemd, and the log shows that it never calls enable.
    EXPECT_EQ(Run({"-debug", "-install1"}), 0);
    std::string unit = Unit();
    const char* expected[] = {
        "Description=UPS KLD347 monitoring service\n",
        "Type=notify\n",
        "Environment=\"ALLUSERSPROFILE=/srv/data\"\n",
        "NoNewPrivileges=yes\n",
        "ProtectSystem=strict\n",
        "ReadWritePaths=\"-/srv/data/Balvix\"\n",
        "PrivateTmp=yes\n",
        "ProtectHome=yes\n",
        "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n",
        "RestrictAddressFamilies=AF_INET AF_UNIX\n",
        "WantedBy=multi-user.target\n",
    };
    for (const char* line : expected) {
        EXPECT_NE(unit.find(line), std::string::npos) << line << "\n" << unit;
    }
    // canonical resolves links and relative parts, so ExecStart must hold the resolved absolute
    // path of the binary.
    std::string exec =
        "ExecStart=\"" + std::filesystem::canonical(itest::AgentBin()).string() + "\"\n";
    EXPECT_NE(unit.find(exec), std::string::npos) << unit;
    EXPECT_EQ(Calls(), "daemon-reload\n");
    EXPECT_NE(out_.find("Quorvant - KLD347 Monitor installed.\n"), std::string::npos) << out_;
}

TEST_F(ServiceCommands, InstallEnablesAndOrdersAfterTheGroup) {
    EXPECT_EQ(Run({"-install", "network-online.target"}), 0);
    EXPECT_NE(Unit().find("After=network-online.target\n"), std::string::npos) << Unit();
    // The reload must come before enable, and there must be no other calls.
    EXPECT_EQ(Calls(), "daemon-reload\nenable quorvant.service\n");

    // Installed already: the creation fails with its message, nothing is
    // removed, and the unit stays as it was.
    EXPECT_EQ(Run({"-debug", "-install"}), 0);
    // The second install still exits 0. The unchanged log shows it made no systemctl call.
    EXPECT_NE(err_.find("The specified service already exists."), std::string::npos) << err_;
    EXPECT_EQ(Calls(), "daemon-reload\nenable quorvant.service\n");
    EXPECT_NE(Unit().find("After=network-online.target\n"), std::string::npos);
}

TEST_F(ServiceCommands, BadLoadOrderGroupsWriteNoUnit) {
    // A name with a space, one with shell characters, and one of 121 + 7 = 128 characters must
    // each be refused before any file is written or any systemctl call is made.
    for (const std::string& group :
         {std::string("not a unit"), std::string("x;rm -rf"), std::string(121, 'a') + ".target"}) {
        // A refusal still exits 0, so the failure shows only as an "Error: " line.
        EXPECT_EQ(Run({"-install", group}), 0);
        EXPECT_FALSE(std::filesystem::exists(unit_file())) << group;
        EXPECT_NE(err_.find("Error: "), std::string::npos) << group << err_;
    }
    EXPECT_EQ(Calls(), "");
}

// A line end in the program path or the data folder would add directives
// to the unit file: no unit is written and systemctl is not called.
TEST_F(ServiceCommands, ControlCharactersInPathsWriteNoUnit) {
    EXPECT_EQ(Run({"-install"}, {"ALLUSERSPROFILE=/srv/data\nExecStartPre=/bin/evil"}), 0);
    EXPECT_FALSE(std::filesystem::exists(unit_file()));
    EXPECT_NE(err_.find("control character"), std::string::npos) << err_;
    // A tab is refused too. The error text is checked only for the line-end case.
    EXPECT_EQ(Run({"-install"}, {"ALLUSERSPROFILE=/srv/da\tta"}), 0);
    EXPECT_FALSE(std::filesystem::exists(unit_file()));

    // The program itself in a folder whose name holds a line end.
    const std::string folder = dir_.path() + "/odd\nUser=root";
    std::filesystem::create_directories(folder);
    const std::string program = folder + "/quorvant";
    // Run from a copy whose own path holds a line end, so the agent's executable path is checked
    // as well as the environment.
    std::filesystem::copy_file(itest::AgentBin(), program);
    std::vector<std::string> env = {
        "PATH=" + bin() + ":/usr/bin:/bin", "QUORVANT_SYSTEMD_DIR=" + units(),
        "STANDIN_LOG=" + dir_.path() + "/calls", "ALLUSERSPROFILE=/srv/data"};
    // Built directly because Run always starts AgentBin().
    itest::Process moved({program, "-install"}, env, false);
    EXPECT_EQ(moved.Wait(60s), 0);
    EXPECT_FALSE(std::filesystem::exists(unit_file()));
    EXPECT_NE(moved.Stderr().find("control character"), std::string::npos) << moved.Stderr();
    // None of the three refusals called systemctl.
    EXPECT_EQ(Calls(), "");

    // The same install from a plain folder is written.
    EXPECT_EQ(Run({"-install"}), 0);
    EXPECT_TRUE(std::filesystem::exists(unit_file())) << err_;
}

TEST_F(ServiceCommands, RemoveStopsDisablesAndDeletesOnlyItsOwnUnit) {
    ASSERT_EQ(Run({"-install"}), 0);
    // With STANDIN_ACTIVE=1 the quiet check reports the service as active, while plain is-active
    // prints inactive. Both the stopping and the stopped messages are expected.
    EXPECT_EQ(Run({"-debug", "-remove"}, {"STANDIN_ACTIVE=1", "STANDIN_STATE=inactive"}), 0);
    EXPECT_FALSE(std::filesystem::exists(unit_file()));
    EXPECT_NE(out_.find("Stopping Quorvant - KLD347 Monitor\n"), std::string::npos) << out_;
    EXPECT_NE(out_.find("Quorvant - KLD347 Monitor stopped.\n"), std::string::npos) << out_;
    EXPECT_NE(out_.find("\nDelete service\nQuorvant - KLD347 Monitor removed.\n"),
              std::string::npos)
        << out_;
    // --no-block asks systemd to stop the unit without systemctl waiting for it.
    EXPECT_NE(Calls().find("stop --no-block quorvant.service\n"), std::string::npos) << Calls();
    EXPECT_NE(Calls().find("disable quorvant.service\n"), std::string::npos) << Calls();

    // Not installed any more.
    EXPECT_EQ(Run({"-debug", "-remove"}), 0);
    EXPECT_NE(out_.find("does not exist as an installed service.\nOpenService failed - "),
              std::string::npos)
        << out_;
}

TEST_F(ServiceCommands, FailedStartRunsTheStopCommandThenReports) {
    ASSERT_EQ(Run({"-install1"}), 0);
    EXPECT_EQ(Run({"-debug", "-start"}, {"STANDIN_FAIL_START=1"}), 0);
    // The stop routine's marker must come before the failure message, which shows that a failed
    // start runs the stop routine first.
    size_t stop = out_.find("\n\rCmdStopService-start");
    size_t failed = out_.find("Quorvant - KLD347 Monitor failed to start.\n");
    EXPECT_NE(stop, std::string::npos) << out_;
    EXPECT_NE(failed, std::string::npos) << out_;
    EXPECT_LT(stop, failed);
    EXPECT_NE(err_.find("systemctl failed"), std::string::npos) << err_;
}

// Each command opens the service manager and then the service; a failed
// opening is reported (the manager's always shown to the user, the
// service's for -start only) and skips the rest of the command, while the
// texts the command writes around its openings stay.
TEST_F(ServiceCommands, FailedOpeningsAreReportedInEachCommandsOwnWay) {
    if (access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "setpriv is not installed";
    }
    const std::string kMissing = "The specified service does not exist as an installed service.\n";
    const std::string kDenied = "Permission denied\n";
    // in_order lists stdout texts that must appear in that order. absent is a text whose absence
    // shows the later steps were skipped. shown says whether stderr must hold an "Error: " line.
    struct Case {
        const char* command;
        bool unprivileged;
        std::vector<std::string> in_order;
        const char* absent;
        bool shown;
    };
    // The first three cases run as root with no unit installed, so opening the service fails. The
    // last three run as uid and gid 65534, where opening the manager is denied.
    const Case cases[] = {
        {"-stop",
         false,
         {"\n\rCmdStopService-start", "\n\rCmdStopService SERVICE_CONTROL_STOP", kMissing,
          "OpenService failed - ", "\n\rCmdStopService-end"},
         "Stopping ",
         false},
        {"-start",
         false,
         {"\nStart service (CmdStartService)\n", kMissing, "OpenService failed - "},
         "CmdStopService",
         true},
        {"-remove", false, {kMissing, "OpenService failed - "}, "Delete service", false},
        {"-stop",
         true,
         {"\n\rCmdStopService-start", kDenied, "OpenSCManager failed - ", "\n\rCmdStopService-end"},
         "SERVICE_CONTROL_STOP",
         true},
        {"-start", true, {kDenied, "OpenSCManager failed - "}, "Start service", true},
        {"-remove", true, {kDenied, "OpenSCManager failed - "}, "OpenService", true},
    };
    // Gives uid 65534 full access to the test and unit folders that the unprivileged runs use.
    chmod(dir_.path().c_str(), 0777);
    chmod(units().c_str(), 0777);
    for (const Case& c : cases) {
        std::vector<std::string> command;
        if (c.unprivileged) {
            command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        }
        // This environment has no ALLUSERSPROFILE, unlike Run's.
        command.insert(command.end(), {itest::AgentBin(), "-debug", c.command});
        itest::Process p(command,
                         {"PATH=" + bin() + ":/usr/bin:/bin", "QUORVANT_SYSTEMD_DIR=" + units(),
                          "STANDIN_LOG=" + dir_.path() + "/calls"},
                         false);
        std::string label = std::string(c.command) + (c.unprivileged ? " unprivileged" : "");
        EXPECT_EQ(p.Wait(60s), 0) << label;
        std::string out = p.Stdout();
        size_t at = 0;
        // Each search starts just after the previous match, so the texts must appear in the listed
        // order. A missing text leaves at where it was, so the texts after it are still checked.
        for (const std::string& text : c.in_order) {
            size_t found = out.find(text, at);
            EXPECT_NE(found, std::string::npos) << label << ": " << text << " in order in " << out;
            at = found == std::string::npos ? at : found + text.size();
        }
        EXPECT_EQ(out.find(c.absent), std::string::npos) << label << ": " << out;
        // Compared in both directions: the Error line must appear exactly when shown is set.
        EXPECT_EQ(p.Stderr().find("Error: ") != std::string::npos, c.shown)
            << label << ": " << p.Stderr();
    }
    // All six cases together must not call systemctl.
    EXPECT_EQ(Calls(), "") << "a command that cannot open the service calls systemctl";
}

TEST_F(ServiceCommands, WrittenUnitPassesSystemdVerification) {
    if (access("/usr/bin/systemd-analyze", X_OK) != 0) {
        GTEST_SKIP() << "systemd-analyze is not installed";
    }
    ASSERT_EQ(Run({"-install1"}), 0);
    // The unit names the manual page, which only the package installs.
    itest::Process verify({"/usr/bin/systemd-analyze", "verify", "--man=no", unit_file()}, {},
                          false);
    EXPECT_EQ(verify.Wait(60s), 0) << verify.Stdout() << verify.Stderr();
}

TEST_F(ServiceCommands, WithoutRootNothingIsInstalled) {
    if (access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "setpriv is not installed";
    }
    // Gives uid 65534 access to the folders. STANDIN_LOG is /dev/null because the calls are not
    // checked here.
    chmod(dir_.path().c_str(), 0777);
    chmod(units().c_str(), 0777);
    itest::Process p({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                      itest::AgentBin(), "-install"},
                     {"PATH=" + bin() + ":/usr/bin:/bin", "QUORVANT_SYSTEMD_DIR=" + units(),
                      "STANDIN_LOG=/dev/null"},
                     false);
    EXPECT_EQ(p.Wait(60s), 0);
    EXPECT_NE(p.Stderr().find("Error: Permission denied"), std::string::npos) << p.Stderr();
    EXPECT_FALSE(std::filesystem::exists(unit_file()));
}

TEST(ServiceDispatch, OutsideTheServiceManagerTheHandOverFails) {
    support::TempFolder dir;
    // Runs the agent with no arguments and through the wrapper when one is set. Outside systemd
    // the hand-over fails, yet the exit code is 0.
    itest::Process p({itest::AgentBin()}, {}, true);
    EXPECT_EQ(p.Wait(60s), 0);
    // The skip comes after Wait, so in the wrapped case the child is still run and reaped.
    if (itest::Wrapped()) {
        GTEST_SKIP() << "the Windows build shows the failure in a message to the console "
                        "session, which Wine drops (WTSSendMessageA does nothing)";
    }
    EXPECT_NE(p.Stderr().find("Error: Error Calling StartServiceCtrlDispatcher function 1063"),
              std::string::npos)
        << p.Stderr();
}

} // namespace
