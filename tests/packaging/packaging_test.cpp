// The Debian package and the manual pages: what the package holds and
// declares, that its systemd unit keeps the sandbox of the unit -install
// writes, and that every page renders cleanly and names every option the
// program's usage text lists.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "service/version.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// code stays -1 when the command could not be started or did not exit normally.
struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs a shell command line; its standard error is kept apart.
Result Shell(const std::string& command) {
    support::TempFolder dir;
    const fs::path err = dir / "stderr";
    Result result;
    // The redirection is added at the end of the line. In a pipeline it therefore catches the
    // standard error of the last command only.
    std::FILE* pipe = popen((command + " 2>'" + err.string() + "'").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    // Standard output is read to its end before pclose, which waits for the command and returns
    // its status.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        result.out.append(buffer, n);
    }
    const int status = pclose(pipe);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The error file is read only after the command has ended, so it is complete.
    result.err = ReadFile(err);
    return result;
}

bool HaveProgram(const std::string& name) {
    // command -v is the shell's own lookup, so it finds a program on PATH without running it.
    return Shell("command -v " + name + " >/dev/null").code == 0;
}

// Single quotes keep spaces and shell characters in paths literal.
std::string Quote(const std::string& text) {
    return "'" + text + "'";
}

// The [Service] settings of a unit file, key to value, quotes removed.
std::map<std::string, std::string> ServiceSettings(const std::string& unit) {
    // Keys and values are not trimmed, and a key repeated in the section keeps its last value.
    // Lines of other sections, and lines before the first header, are ignored.
    std::map<std::string, std::string> settings;
    std::istringstream lines(unit);
    bool in_service = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] == '[') {
            in_service = line == "[Service]";
        } else if (in_service && line.find('=') != std::string::npos) {
            const auto eq = line.find('=');
            std::string value = line.substr(eq + 1);
            // Every double quote is removed, so a quoted value compares equal to the same value
            // without quotes.
            value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
            settings[line.substr(0, eq)] = value;
        }
    }
    return settings;
}

struct Program {
    const char* name;
    const char* binary;
    const char* page;
};

std::vector<Program> Programs() {
    // The agent is always listed. The other three are listed only when the build defines the path
    // of their binary.
    std::vector<Program> programs = {{"quorvant", QUORVANT_BIN, "quorvant.8"}};
#ifdef QUERY_BIN
    programs.push_back({"quorvant-query", QUERY_BIN, "quorvant-query.1"});
#endif
#ifdef GWSIM_BIN
    programs.push_back({"quorvant-gwsim", GWSIM_BIN, "quorvant-gwsim.1"});
#endif
#ifdef BRIDGE_BIN
    programs.push_back({"quorvant-bridge", BRIDGE_BIN, "quorvant-bridge.1"});
#endif
    return programs;
}

fs::path PackagedUnitPath() {
    return fs::path(QUORVANT_BUILD_DIR) / "packaging/quorvant.service";
}

fs::path PagePath(const char* page) {
    return fs::path(QUORVANT_BUILD_DIR) / "man" / page;
}

// Builds the package into `out`; its path, empty (with the reason in `log`)
// when cpack fails.
fs::path BuildDeb(const support::TempFolder& out, std::string& log) {
    // cpack runs in the build folder and writes into out. Its standard output and errors together
    // become the log.
    const Result built = Shell("cd " + Quote(QUORVANT_BUILD_DIR) + " && " + Quote(CPACK_COMMAND) +
                               " -G DEB -B " + Quote(out.path()));
    log = built.out + built.err;
    if (built.code != 0) {
        return {};
    }
    // Returns the first .deb in out. out is a fresh folder, so it holds only this build's package.
    for (const auto& entry : fs::directory_iterator(out.path())) {
        if (entry.path().extension() == ".deb") {
            return entry.path();
        }
    }
    return {};
}

TEST(Package, HoldsTheProgramsUnitSampleAndPages) {
    if (!HaveProgram("dpkg-deb") || !fs::exists(CPACK_COMMAND)) {
        GTEST_SKIP() << "dpkg-deb or cpack is missing";
    }
    support::TempFolder out;
    std::string log;
    const fs::path deb = BuildDeb(out, log);
    ASSERT_FALSE(deb.empty()) << log;

    const Result fields = Shell("dpkg-deb -f " + Quote(deb.string()));
    ASSERT_EQ(fields.code, 0) << fields.err;
    // dpkg prints the architecture with a newline, so the find below must match the whole field
    // line.
    const Result arch = Shell("dpkg --print-architecture");
    const std::string f = fields.out;
    EXPECT_NE(f.find("Package: quorvant\n"), std::string::npos) << f;
    EXPECT_NE(f.find(std::string("Version: ") + kQuorvantVersion + "\n"), std::string::npos) << f;
    EXPECT_NE(f.find("Section: admin\n"), std::string::npos) << f;
    EXPECT_NE(f.find("Architecture: " + arch.out), std::string::npos) << f;
    // A name without '<', then an address with one '@' in angle brackets, ending the line.
    EXPECT_TRUE(std::regex_search(f, std::regex(R"(\nMaintainer: [^\n<]+ <[^@\s]+@[^>\s]+>\n)")))
        << f;
    // libc6 with a versioned lower bound, anywhere in the Depends line.
    EXPECT_TRUE(std::regex_search(f, std::regex(R"(\nDepends: [^\n]*libc6 \(>= [0-9.]+\))"))) << f;
    // A one-line summary, followed by an extended description whose lines start with a space.
    EXPECT_TRUE(std::regex_search(f, std::regex(R"(\nDescription: \S[^\n]*\n \S)"))) << f;

    const Result listing = Shell("dpkg-deb -c " + Quote(deb.string()));
    ASSERT_EQ(listing.code, 0) << listing.err;
    std::map<std::string, std::string> modes; // path -> permission text
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string mode, owner, size, date, time, path;
        // Each listing line is read as mode, owner, size, date, time and path. Paths start with
        // "./", as the expected entries below do.
        words >> mode >> owner >> size >> date >> time >> path;
        modes[path] = mode;
    }
    std::vector<std::pair<std::string, std::string>> expected = {
        {"./usr/sbin/quorvant", "-rwxr-xr-x"},
        {"./lib/systemd/system/quorvant.service", "-rw-r--r--"},
        {"./lib/systemd/system/quorvant-bridge.service", "-rw-r--r--"},
        {"./usr/share/doc/quorvant/examples/Balvix/balvix.ini", "-rw-r--r--"},
        {"./usr/share/quorvant/balvix.ini", "-rw-r--r--"},
        {"./usr/share/doc/quorvant/copyright", "-rw-r--r--"},
        {"./usr/share/doc/quorvant/changelog.gz", "-rw-r--r--"},
    };
    for (const Program& p : Programs()) {
        const std::string page = p.page;
        // Programs other than the agent go to /usr/bin. Each page goes to the man section named by
        // its last character, so quorvant-query.1 becomes man1/quorvant-query.1.gz.
        if (std::string(p.name) != "quorvant") {
            expected.push_back({std::string("./usr/bin/") + p.name, "-rwxr-xr-x"});
        }
        expected.push_back(
            {"./usr/share/man/man" + page.substr(page.size() - 1) + "/" + page + ".gz",
             "-rw-r--r--"});
    }
    for (const auto& [path, mode] : expected) {
        // modes[path] gives an empty mode for a path that is not in the package. A missing file
        // therefore fails here, and the listing is shown.
        EXPECT_EQ(modes[path], mode) << path << "\n" << listing.out;
    }
    // Nothing of the tests or the build gets in.
    for (const auto& [path, mode] : modes) {
        // Any packaged path containing "test" or "include" fails.
        EXPECT_EQ(path.find("test"), std::string::npos) << path;
        EXPECT_EQ(path.find("include"), std::string::npos) << path;
    }

    // The unit and a page as the package holds them.
    const std::string tar = "dpkg-deb --fsys-tarfile " + Quote(deb.string()) + " | tar -xO ";
    const Result unit = Shell(tar + "./lib/systemd/system/quorvant.service");
    // The packaged unit must equal the configured unit in the build folder, with no @QV_
    // placeholder left in it.
    EXPECT_EQ(unit.out, ReadFile(PackagedUnitPath()));
    EXPECT_EQ(unit.out.find("@QV_"), std::string::npos) << unit.out;
    const Result bridge = Shell(tar + "./lib/systemd/system/quorvant-bridge.service");
    // The bridge unit is packaged exactly as it stands in the source folder.
    EXPECT_EQ(bridge.out,
              ReadFile(fs::path(QUORVANT_SOURCE_DIR) / "packaging/quorvant-bridge.service"));
    // The maintainer scripts that look after the data folder and the service.
    for (const char* script : {"postinst", "prerm", "postrm"}) {
        // dpkg-deb -I followed by a member name prints that control file.
        const Result control = Shell("dpkg-deb -I " + Quote(deb.string()) + " " + script);
        EXPECT_EQ(control.code, 0) << script;
        EXPECT_EQ(control.out, ReadFile(fs::path(QUORVANT_SOURCE_DIR) / "packaging" / script))
            << script;
    }
    const Result page = Shell(tar + "./usr/share/man/man8/quorvant.8.gz | gzip -dc");
    // The page's heading must carry the program name and this version, in quotes.
    EXPECT_NE(page.out.find(std::string("\"quorvant ") + kQuorvantVersion + "\""),
              std::string::npos)
        << page.out.substr(0, 200);
}

// The package unpacked into a throw-away root: the installed agent reads the
// installed sample configuration, and the changelog's newest entry is this
// version.
TEST(Package, InstalledAgentChecksTheSampleConfiguration) {
    if (!HaveProgram("dpkg-deb") || !fs::exists(CPACK_COMMAND)) {
        GTEST_SKIP() << "dpkg-deb or cpack is missing";
    }
    support::TempFolder out, root;
    std::string log;
    const fs::path deb = BuildDeb(out, log);
    ASSERT_FALSE(deb.empty()) << log;
    // dpkg-deb -x only unpacks the files. No maintainer script runs and nothing is registered.
    const Result unpacked = Shell("dpkg-deb -x " + Quote(deb.string()) + " " + Quote(root.path()));
    ASSERT_EQ(unpacked.code, 0) << unpacked.err;

    // The agent finds its data folder as $ALLUSERSPROFILE/Balvix/.
    const fs::path examples = root / "usr/share/doc/quorvant/examples";
    // ALLUSERSPROFILE points at the examples folder, so the agent takes examples/Balvix/ as its
    // data folder.
    const Result check = Shell("env ALLUSERSPROFILE=" + Quote(examples.string()) + " " +
                               Quote((root / "usr/sbin/quorvant").string()) + " -check");
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("data folder: " + (examples / "Balvix").string() + "/"),
              std::string::npos)
        << check.out;
    // Unit names are searched only after this heading, so a name printed earlier does not count.
    const size_t table = check.out.find("\ndevice table:\n");
    ASSERT_NE(table, std::string::npos) << check.out;
    // Every unit of the sample has its row.
    std::istringstream ini(ReadFile(examples / "Balvix/balvix.ini"));
    std::string section;
    int units = 0;
    for (std::string line; std::getline(ini, line);) {
        // A file with CRLF line ends leaves a trailing \r on each line. It is removed so the name
        // compares.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty() && line[0] == '[') {
            section = line;
        } else if (section.rfind("[UPS_", 0) == 0 && line.rfind("Name=", 0) == 0) {
            units++;
            EXPECT_NE(check.out.find(line.substr(5), table), std::string::npos) << line;
        }
    }
    // A sample without any unit would pass the loop above without checking anything.
    EXPECT_GT(units, 0);
    EXPECT_NE(check.out.find("balvix.ini loads", table), std::string::npos) << check.out;

    const Result changelog =
        Shell("gzip -dc " + Quote((root / "usr/share/doc/quorvant/changelog.gz").string()));
    // The newest entry comes first, so the text must begin with "quorvant (", this version and ")
    // ".
    EXPECT_EQ(changelog.out.rfind(std::string("quorvant (") + kQuorvantVersion + ") ", 0), 0u)
        << changelog.out;
    EXPECT_NE(ReadFile(root / "usr/share/doc/quorvant/copyright").find("Upstream-Name: quorvant\n"),
              std::string::npos);
}

// The packaged unit runs the agent under the same sandbox as the unit
// -install writes, over the package's data folder.
TEST(Package, UnitKeepsTheSandboxOfInstall) {
    // -install writes into systemd's folders and needs root. With QUORVANT_WRAPPER set, the test
    // is skipped as well.
    if (geteuid() != 0 || std::getenv("QUORVANT_WRAPPER") != nullptr) {
        GTEST_SKIP() << "-install needs root and the Linux build";
    }
    support::TempFolder dir;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "units");
    const fs::path systemctl = dir / "bin/systemctl";
    // A systemctl script that only exits 0 comes first on PATH, so -install1 never reaches the
    // real systemd.
    std::ofstream(systemctl) << "#!/bin/sh\nexit 0\n";
    chmod(systemctl.c_str(), 0755);
    // QUORVANT_SYSTEMD_DIR sends the written unit into units. ALLUSERSPROFILE=/var/lib puts the
    // data folder at /var/lib/Balvix, the folder that StateDirectory=Balvix names.
    const Result installed =
        Shell("env PATH=" + Quote((dir / "bin").string() + ":/usr/bin:/bin") +
              " QUORVANT_SYSTEMD_DIR=" + Quote((dir / "units").string()) +
              " ALLUSERSPROFILE=/var/lib " + Quote(QUORVANT_BIN) + " -install1");
    ASSERT_EQ(installed.code, 0) << installed.err;
    auto own = ServiceSettings(ReadFile(dir / "units/quorvant.service"));
    auto packaged = ServiceSettings(ReadFile(PackagedUnitPath()));
    ASSERT_FALSE(own.empty());

    EXPECT_EQ(packaged["ExecStart"], "/usr/sbin/quorvant");
    EXPECT_EQ(packaged["StateDirectory"], "Balvix");
    // ExecStart differs between the two units, since the built binary is not /usr/sbin/quorvant.
    // It is therefore left out of the comparison on both sides.
    own.erase("ExecStart");
    for (const auto& [key, value] : own) {
        EXPECT_EQ(packaged[key], value) << key;
    }
    packaged.erase("ExecStart");
    // Every setting of the -install unit has matched, so equal counts mean the packaged unit adds
    // none.
    EXPECT_EQ(packaged.size(), own.size()) << "the packaged unit has settings -install lacks";
}

// systemd's own rating of the sandbox, for the packaged unit and for the
// unit -install writes over another data folder.
TEST(Package, UnitsRateAsWellSandboxed) {
    if (geteuid() != 0 || std::getenv("QUORVANT_WRAPPER") != nullptr) {
        GTEST_SKIP() << "-install needs root and the Linux build";
    }
    if (!HaveProgram("systemd-analyze")) {
        GTEST_SKIP() << "systemd-analyze is not installed";
    }
    // systemd-analyze rates exposure on a scale from 0 to 10. Both units must score 2.0 or less.
    constexpr double kHighestExposure = 2.0;
    support::TempFolder dir;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "units");
    const fs::path systemctl = dir / "bin/systemctl";
    std::ofstream(systemctl) << "#!/bin/sh\nexit 0\n";
    chmod(systemctl.c_str(), 0755);
    const Result installed =
        Shell("env PATH=" + Quote((dir / "bin").string() + ":/usr/bin:/bin") +
              " QUORVANT_SYSTEMD_DIR=" + Quote((dir / "units").string()) +
              " ALLUSERSPROFILE=/srv/data " + Quote(QUORVANT_BIN) + " -install1");
    ASSERT_EQ(installed.code, 0) << installed.err;
    for (const fs::path& unit : {PackagedUnitPath(), dir / "units/quorvant.service"}) {
        const Result rated =
            Shell("systemd-analyze security --offline=true --no-pager " + Quote(unit.string()));
        std::smatch level;
        ASSERT_TRUE(std::regex_search(rated.out, level,
                                      std::regex(R"(Overall exposure level for \S+: ([0-9.]+))")))
            << unit << "\n"
            << rated.out << rated.err;
        EXPECT_LE(std::stod(level[1]), kHighestExposure) << unit << "\n" << rated.out;
    }
}

// The bridge's unit runs the installed program unprivileged in a sandbox,
// and systemd accepts it as it stands (with the built program in its place).
TEST(Package, BridgeUnitIsSandboxedAndUnprivileged) {
    const std::string text =
        ReadFile(fs::path(QUORVANT_SOURCE_DIR) / "packaging/quorvant-bridge.service");
    auto settings = ServiceSettings(text);
    EXPECT_EQ(settings["ExecStart"].rfind("/usr/bin/quorvant-bridge ", 0), 0u);
    const std::pair<const char*, const char*> required[] = {
        {"DynamicUser", "yes"},
        {"NoNewPrivileges", "yes"},
        {"ProtectSystem", "strict"},
        {"ProtectHome", "yes"},
        {"PrivateTmp", "yes"},
        {"PrivateDevices", "yes"},
        {"CapabilityBoundingSet", ""},
        {"RestrictAddressFamilies", "AF_INET AF_INET6"},
        {"MemoryDenyWriteExecute", "yes"},
    };
    for (const auto& [key, value] : required) {
        // The count check is needed because settings[key] gives "" for a missing key. That empty
        // value would otherwise pass the empty CapabilityBoundingSet.
        ASSERT_EQ(settings.count(key), 1u) << key;
        EXPECT_EQ(settings[key], value) << key;
    }
    // The users file reaches the service as a credential, never world-readable.
    EXPECT_NE(settings["ExecStart"].find("--users ${CREDENTIALS_DIRECTORY}/users"),
              std::string::npos);
    EXPECT_EQ(settings["LoadCredential"], "users:/etc/quorvant/bridge.users");
#ifdef BRIDGE_BIN
    if (!HaveProgram("systemd-analyze")) {
        GTEST_SKIP() << "systemd-analyze is missing";
    }
    support::TempFolder dir;
    std::string unit = text;
    // The 24 characters of /usr/bin/quorvant-bridge are replaced by the built binary, so that
    // verify finds an executable at that path.
    unit.replace(unit.find("/usr/bin/quorvant-bridge"), 24, BRIDGE_BIN);
    std::ofstream(dir / "quorvant-bridge.service") << unit;
    const Result verified = Shell("systemd-analyze verify --man=no " +
                                  Quote((dir / "quorvant-bridge.service").string()));
    EXPECT_EQ(verified.code, 0) << verified.out << verified.err;
    // An exit code of 0 is not enough on its own: any message on standard error fails too.
    EXPECT_EQ(verified.err, "");
#endif
}

TEST(ManPages, RenderWithoutWarningsAndHaveEverySection) {
    if (!HaveProgram("man")) {
        GTEST_SKIP() << "man is missing (man-db)";
    }
    for (const char* page :
         {"quorvant.8", "quorvant-query.1", "quorvant-gwsim.1", "quorvant-bridge.1"}) {
        const fs::path path = PagePath(page);
        ASSERT_TRUE(fs::exists(path)) << path;
        // --warnings makes man report formatting warnings on standard error, which must stay
        // empty.
        const Result shown = Shell("MANWIDTH=80 man --warnings -l " + Quote(path.string()));
        EXPECT_EQ(shown.code, 0) << page;
        EXPECT_EQ(shown.err, "") << page;
        // Each heading must stand as a whole line of the rendered text.
        for (const char* section : {"\nNAME\n", "\nSYNOPSIS\n", "\nDESCRIPTION\n", "\nOPTIONS\n",
                                    "\nFILES\n", "\nEXIT STATUS\n", "\nEXAMPLES\n"}) {
            EXPECT_NE(shown.out.find(section), std::string::npos) << page << section;
        }
        // The page source in the build folder must have had its version placeholder replaced.
        EXPECT_EQ(ReadFile(path).find("@PROJECT_VERSION@"), std::string::npos) << page;
    }
}

// Every option the usage text lists is described in the OPTIONS section of
// the program's page.
TEST(ManPages, NameEveryOptionOfTheUsage) {
    if (!HaveProgram("man")) {
        GTEST_SKIP() << "man is missing (man-db)";
    }
    // An option is one or two dashes, a lowercase letter, then lowercase letters or digits. It
    // must stand at the start or after a blank, '[' or '|', and group 2 holds it. Example:
    // "[-debug|-log]" gives -debug and -log.
    const std::regex option(R"((^|[\s\[|])(--?[a-z][a-z0-9]*)\b)");
    for (const Program& p : Programs()) {
        // --help must exit 0 and print the usage on standard output.
        const Result usage = Shell(Quote(p.binary) + " --help");
        ASSERT_EQ(usage.code, 0) << p.name;
        // Rendered without hyphenation, so that every option stays whole.
        const Result page = Shell("MANWIDTH=400 man -l " + Quote(PagePath(p.page).string()));
        // The OPTIONS section describes them; naming them elsewhere is not enough.
        const size_t from = page.out.find("\nOPTIONS\n");
        // The slice runs from the OPTIONS heading up to the next FILES heading.
        const size_t to = page.out.find("\nFILES\n", from);
        ASSERT_NE(from, std::string::npos) << p.page;
        ASSERT_NE(to, std::string::npos) << p.page;
        const std::string described = page.out.substr(from, to - from);
        std::set<std::string> options;
        for (auto it = std::sregex_iterator(usage.out.begin(), usage.out.end(), option);
             it != std::sregex_iterator(); ++it) {
            options.insert((*it)[2]);
        }
        // At least four options must be found. Otherwise the regex has missed the usage text, and
        // the loop below would check nothing.
        EXPECT_GE(options.size(), 4u) << p.name << usage.out;
        for (const std::string& o : options) {
            // Each option must stand as a whole word in the slice, after a line start, a blank,
            // '[', '|' or a comma.
            EXPECT_TRUE(std::regex_search(described, std::regex("(^|[\\s\\[|,])" + o + "\\b")))
                << p.name << ": " << o << " is not in " << p.page;
        }
    }
}

} // namespace
