// quorvant -check, --help and --version run as an operator runs them: the
// report of every ignored line, the device table, the exit status, and
// nothing written to the data folder.
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "integration/process.h"
#include "service/version.h"

using namespace std::chrono_literals;
using itest::DataFolder;
using itest::Process;

namespace {

// Bound on every wait for an agent or client process in this file.
constexpr auto kRunLimit = 30s;

// Points `ALLUSERSPROFILE` at the test's folder, which the agent takes as the root of its data
// folder.
std::vector<std::string> AgentEnv(const DataFolder& data) {
    return {"ALLUSERSPROFILE=" + data.root.path()};
}

// A file of the data folder as the agent names it: under Wine the folder is
// the prefix's C:\ProgramData\Balvix\ (WINE_DATA_DIR_AGENT), else the
// test's own folder.
std::string AgentFile(const DataFolder& data, const std::string& name) {
    // The variable's value is joined directly to the name, so it must already end in a path
    // separator; it is used only when the agent runs under the wrapper and the variable is
    // non-empty.
    const char* windows = std::getenv("WINE_DATA_DIR_AGENT");
    if (itest::Wrapped() && windows != nullptr && windows[0] != '\0') {
        return windows + name;
    }
    return data.balvix() + "/" + name;
}

// Only the names of direct entries are kept, in a set, so that two listings compare equal
// regardless of order.
std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The output line that starts with `start`, or empty.
std::string LineStartingWith(const std::string& out, const std::string& start) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // `rfind` from position 0 succeeds only at the start, which makes this a prefix test; the
        // first matching line wins.
        if (line.rfind(start, 0) == 0) {
            return line;
        }
    }
    return {};
}

// Every word of `words`, in this order, separated by blanks only.
bool HasColumns(const std::string& line, const std::vector<std::string>& words) {
    // Builds an anchored pattern: each word has `.`, parentheses, brackets and `-` escaped and is
    // preceded by `\s*`. For example {"1", "Velda Two"} becomes `^\s*1\s*Velda Two\s*$`.
    std::string pattern = "^";
    for (const auto& w : words) {
        pattern += "\\s*" + std::regex_replace(w, std::regex(R"([.()\[\]\-])"), R"(\$&)");
    }
    return std::regex_search(line, std::regex(pattern + "\\s*$"));
}

// A configuration whose every line teaches something: the trace settings
// ask for both logs, which the check must not write.
const char kBalvix[] = "Name=early\n"                      // 1
                       "[System]\n"                        // 2
                       "Name=Site\n"                       // 3
                       "DebugLog=1\r\n"                    // 4
                       "EventLog=1\n"                      // 5
                       "[Bogus]\n"                         // 6
                       "DebugMode 7\n"                     // 7
                       "=3\n"                              // 8
                       "Port=5002\n"                       // 9
                       "; a comment\n"                     // 10
                       " Name=x\n"                         // 11
                       "\n"                                // 12
                       "[Network\n"                        // 13
                       "[UPS_00]\n"                        // 14
                       "Name=Korax One\n"                  // 15
                       "Type=KORAX-9-10kVA\n"              // 16
                       "Connection=4\n"                    // 17
                       "Device=11\n"                       // 18
                       "KLDConnTime=5\n"                   // 19
                       "KLDTimeout=30\n"                   // 20
                       "[UPS_01]\n"                        // 21
                       "Name=Velda Two\n"                  // 22
                       "Type=\"VELDA-4-3kVA-x\"\n"         // 23
                       "Connection=4\n"                    // 24
                       "IPAddress=10.1.2.3\n"              // 25
                       "Device=12\n"                       // 26
                       "Name =Velda\n"                     // 27
                       "[UPS_07]\n"                        // 28
                       "Name=A name of twenty-two chars\n" // 29: 20 kept
                       "Type=KORAX-5-10kVA\n"              // 30: speed digit 5
                       "Connection=1\n"                    // 31
                       "Device=13\n"                       // 32
                       "KLDTimeout=0\n";                   // 33

// `-log` is given to show that the check still writes no log. The expected reports follow the
// numbered lines of `kBalvix`, plus the third line of jobs.ini.
TEST(Check, ReportsIgnoredLinesAndTheDeviceTable) {
    DataFolder data;
    data.WriteIni("balvix.ini", kBalvix);
    data.WriteIni("jobs.ini", "[Job_00]\nLog=1\nBogus=1\n");
    // Snapshot of the folder before the run, compared at the end to prove that nothing was
    // written.
    const auto before = FilesIn(data.balvix());

    Process check({itest::AgentBin(), "-log", "-check"}, AgentEnv(data));
    EXPECT_EQ(check.Wait(kRunLimit), 0) << check.Stdout() << check.Stderr();
    const std::string out = check.Stdout();
    // The paths as the agent prints them, which differ under the wrapper.
    const std::string main = AgentFile(data, "balvix.ini");
    const std::string jobs = AgentFile(data, "jobs.ini");

    struct Expected {
        std::string file;
        int line;
        std::string report;
    };
    const std::vector<Expected> ignored = {
        {main, 1, "ignored, before any section: \"Name=early\""},
        {main, 6, "ignored, unknown section: \"[Bogus]\""},
        {main, 7, "ignored, no \"=\": \"DebugMode 7\""},
        {main, 8, "ignored, empty key: \"=3\""},
        {main, 9, "ignored, unknown key in [System]: \"Port=5002\""},
        {main, 10, "ignored, comment: \"; a comment\""},
        {main, 11, "ignored, starts with a space: \" Name=x\""},
        {main, 12, "ignored, empty line: \"\""},
        {main, 13, "ignored, section header without \"]\": \"[Network\""},
        {main, 27, "ignored, unknown key in [UPS_01]: \"Name =Velda\""},
        {jobs, 3, "ignored, unknown key in [Job_00]: \"Bogus=1\""},
    };
    for (const auto& e : ignored) {
        // Each report has the form "path:line: report" followed by a newline.
        const std::string line = e.file + ":" + std::to_string(e.line) + ": " + e.report + "\n";
        EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;
    }
    // Exactly those: recognised lines are reported as such.
    size_t count = 0;
    // Counting every ": ignored, " proves that no other line was reported as ignored; the 11 found
    // must also match the summary line.
    for (size_t at = out.find(": ignored, "); at != std::string::npos;
         at = out.find(": ignored, ", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, ignored.size()) << out;
    EXPECT_NE(out.find(main + ":4: key DebugLog in [System] = \"1\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find(main + ":14: section [UPS_00]\n"), std::string::npos) << out;
    EXPECT_NE(out.find(jobs + ":2: key Log in [Job_00] = \"1\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("file " + main + ": read\n"), std::string::npos) << out;
    // A missing optional file is reported but does not change the exit status of 0.
    EXPECT_NE(out.find("file " + AgentFile(data, "sensor.ini") + ": missing"), std::string::npos)
        << out;

    // Slot 0 row: the slot, name, device number, connection with its peer rule (an empty IPAddress
    // allows any peer), model code, family, connect time and time-out.
    EXPECT_TRUE(
        HasColumns(LineStartingWith(out, "   0  "), {"0", "Korax One", "11", "4 KLD347, any peer",
                                                     "KORAX-9-10kVA", "KORAX", "5s", "30s"}))
        << out;
    // The quotes around Type are stripped. With no KLDConnTime or KLDTimeout keys, the row shows
    // 0s and "never".
    EXPECT_TRUE(
        HasColumns(LineStartingWith(out, "   1  "), {"1", "Velda Two", "12", "4 KLD347 10.1.2.3",
                                                     "VELDA-4-3kVA-x", "VELDA", "0s", "never"}))
        << out;
    // The 22-character name is cut to 20 characters. Connection 1 is marked as not the gateway
    // link, the model code yields "invalid model code" as its family, and KLDTimeout=0 shows as
    // "never".
    EXPECT_TRUE(HasColumns(LineStartingWith(out, "   7  "),
                           {"7", "A name of twenty-two", "13", "1 (not KLD347)", "KORAX-5-10kVA",
                            "invalid model code", "0s", "never"}))
        << out;
    EXPECT_EQ(LineStartingWith(out, "   2  "), "") << "free slots are not listed";
    // Two files are read, balvix.ini and jobs.ini; the ignored lines of both add up to 11.
    EXPECT_NE(out.find("balvix.ini loads: 2 files read, 11 lines ignored."), std::string::npos)
        << out;

    // No log, no event, no trace file: the folder is as it was.
    EXPECT_EQ(FilesIn(data.balvix()), before);
}

// Each gateway unit's row names the peers that may speak for it, as the
// gateway link reads its IPAddress.
TEST(Check, DeviceTableShowsEachGatewayUnitsPeerRule) {
    struct Case {
        const char* ip_address;
        const char* shown;
    };
    // Only an empty address or a four-part dotted address gives a peer rule. A host name,
    // zero-padded parts or three parts show "no peer" with the value quoted.
    const Case cases[] = {
        {"", "4 KLD347, any peer"},
        {"10.1.2.3", "4 KLD347 10.1.2.3"},
        {"gw.example", "4 KLD347, no peer (\"gw.example\")"},
        {"192.168.001.010", "4 KLD347, no peer (\"192.168.001.010\")"},
        {"10.1.2", "4 KLD347, no peer (\"10.1.2\")"},
    };
    std::string ini;
    for (std::size_t i = 0; i < std::size(cases); i++) {
        // One section per case, UPS_00 to UPS_04, with device numbers 1 to 5; building the name as
        // "UPS_0" plus the index only works for fewer than ten cases.
        ini += "[UPS_0" + std::to_string(i) + "]\nName=Unit " + std::to_string(i) +
               "\nType=KORAX-9-10kVA\nConnection=4\nDevice=" + std::to_string(i + 1) +
               "\nIPAddress=" + cases[i].ip_address + "\n";
    }
    DataFolder data;
    data.WriteIni("balvix.ini", ini);
    Process check({itest::AgentBin(), "-check"}, AgentEnv(data));
    ASSERT_EQ(check.Wait(kRunLimit), 0) << check.Stderr();
    const std::string out = check.Stdout();
    for (std::size_t i = 0; i < std::size(cases); i++) {
        // The row is found by its slot prefix. Two blanks on each side of the expected text make
        // it match a whole column.
        const std::string row = LineStartingWith(out, "   " + std::to_string(i) + "  ");
        EXPECT_NE(row.find("  " + std::string(cases[i].shown) + "  "), std::string::npos)
            << cases[i].ip_address << " in:\n"
            << out;
    }
}

TEST(Check, TraceOptionShowsTheStoredValues) {
    DataFolder data;
    // Name has an opening quote with no closing one and is stored as "Room 4"; Type keeps its
    // trailing blank.
    data.WriteIni("balvix.ini", "[UPS_03]\nName=\"Room 4\nType=KORAX-9-10kVA \n");
    Process check({itest::AgentBin(), "-debug", "-check"}, AgentEnv(data));
    EXPECT_EQ(check.Wait(kRunLimit), 0);
    const std::string out = check.Stdout();
    EXPECT_NE(out.find(":2: key Name in [UPS_03] = \"Room 4\"\n"), std::string::npos) << out;
    // The trailing blank belongs to the value, so the model code is 14
    // characters and still valid.
    EXPECT_NE(out.find(":3: key Type in [UPS_03] = \"KORAX-9-10kVA \"\n"), std::string::npos)
        << out;
    // Without Device or Connection keys, the row shows device number 0 and connection 0, not the
    // gateway.
    EXPECT_TRUE(
        HasColumns(LineStartingWith(out, "   3  "),
                   {"3", "Room 4", "0", "0 (not KLD347)", "KORAX-9-10kVA", "KORAX", "0s", "never"}))
        << out;
    // Without a trace option the values are not shown.
    Process plain({itest::AgentBin(), "-check"}, AgentEnv(data));
    EXPECT_EQ(plain.Wait(kRunLimit), 0);
    // Without a trace option, the key line ends after the section, with no value.
    EXPECT_NE(plain.Stdout().find(":2: key Name in [UPS_03]\n"), std::string::npos)
        << plain.Stdout();
}

TEST(Check, MissingMainFileExitsTwoAndWritesNothing) {
    DataFolder data;
    data.WriteIni("jobs.ini", "[Job_00]\nLog=1\n");
    // `-logmax` is given to show that even the largest log setting writes nothing when the main
    // file is missing.
    Process check({itest::AgentBin(), "-logmax", "-check"}, AgentEnv(data));
    EXPECT_EQ(check.Wait(kRunLimit), 2);
    const std::string out = check.Stdout();
    EXPECT_NE(out.find("file " + AgentFile(data, "balvix.ini") + ": missing\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("balvix.ini cannot be opened"), std::string::npos) << out;
    // Nothing after the main file is read, as the agent does.
    EXPECT_EQ(out.find("jobs.ini"), std::string::npos) << out;
    EXPECT_EQ(out.find("device table"), std::string::npos) << out;
    // No message box (its line on standard error) and no file written.
    EXPECT_EQ(check.Stderr(), "");
    // Only the file the test wrote is left in the folder.
    EXPECT_EQ(FilesIn(data.balvix()), std::set<std::string>{"jobs.ini"});
}

TEST(Check, BinaryGarbageIsReportedWithoutHarm) {
    DataFolder data;
    // A fixed seed makes the noise the same on every run.
    std::mt19937 random(347);
    for (const char* name : {"balvix.ini", "jobs.ini", "group_04.ini", "sensor.ini"}) {
        std::string bytes(64 * 1024, '\0');
        for (auto& b : bytes) {
            b = static_cast<char>(random());
        }
        // Some structure in the noise, so that sections and keys are found.
        bytes.insert(1000, "\n[UPS_00]\nName=");
        data.WriteIni(name, bytes);
    }
    Process check({itest::AgentBin(), "-check"}, AgentEnv(data));
    EXPECT_EQ(check.Wait(kRunLimit), 0) << check.Stderr();
    const std::string out = check.Stdout();
    EXPECT_NE(out.find("balvix.ini loads: 4 files read"), std::string::npos) << out.substr(0, 2000);
    // Every byte outside printable ASCII is shown escaped, and no report
    // line is longer than its bound.
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        for (unsigned char c : line) {
            // Only printable ASCII, 0x20 to 0x7E, may reach the output.
            ASSERT_TRUE(c >= 0x20 && c < 0x7F) << line;
        }
        // The bound allows for the data-folder path that prefixes each report, plus 450
        // characters.
        ASSERT_LT(line.size(), data.balvix().size() + 450) << line;
    }
}

TEST(Check, HelpAndVersionPrintAndExitZero) {
    DataFolder data; // empty: neither needs a configuration
    Process help({itest::AgentBin(), "--help"}, AgentEnv(data));
    EXPECT_EQ(help.Wait(kRunLimit), 0);
    for (const char* option :
         {"usage: quorvant", "-install1 [GROUP]", "-check", "--version", "-debugmax", "-restart"}) {
        EXPECT_NE(help.Stdout().find(option), std::string::npos) << option;
    }
    // `--version` prints only the version and exits 0, even when `-debug` and `-check` are also
    // given.
    Process version({itest::AgentBin(), "-debug", "--version", "-check"}, AgentEnv(data));
    EXPECT_EQ(version.Wait(kRunLimit), 0);
    EXPECT_EQ(version.Stdout(), std::string("quorvant ") + kQuorvantVersion + "\n");
    // The version has the form of three dot-separated numbers.
    EXPECT_TRUE(std::regex_match(kQuorvantVersion, std::regex(R"(\d+\.\d+\.\d+)")));
    EXPECT_TRUE(FilesIn(data.balvix()).empty());
}

#ifdef QUERY_BIN
TEST(Check, ClientPrintsTheSameVersion) {
    DataFolder data;
    Process version({itest::QueryBin(), "--version"}, AgentEnv(data));
    EXPECT_EQ(version.Wait(kRunLimit), 0);
    // The client's output is passed through `itest::AsLinuxText` before being compared with the
    // same version string the agent prints.
    EXPECT_EQ(itest::AsLinuxText(version.Stdout()),
              std::string("quorvant-query ") + kQuorvantVersion + "\n");
}
#endif

} // namespace
