// quorvant-bridge refuses to start on a bad command line, configuration or
// users file, with a message that names what is wrong and never a password.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// code stays -1 when popen fails or the process did not exit normally.
struct Outcome {
    int code = -1;
    std::string output;
};

// Runs the bridge under timeout 10 with stderr merged into stdout, so a message on either stream
// is captured; a bridge that starts serving instead of refusing is stopped by timeout and leaves a
// code that matches neither 1 nor 2.
Outcome Bridge(const std::string& args) {
    Outcome run;
    const std::string command = std::string("timeout 10 ") + BRIDGE_BIN + " " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    std::array<char, 512> buffer{};
    // fgets reads at most 511 characters per call, so a longer line arrives in pieces and is
    // joined here.
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        run.output += buffer.data();
    }
    const int status = pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = ::testing::TempDir() + name;
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(path) << text;
    return path;
}

TEST(BridgeCommandLine, RefusesToStart) {
    // The third line names a role other than primary or secondary, which is why the expected
    // message points at ":3:".
    const std::string users = WriteFile("bridge_cli_users", "[mon]\n"
                                                            "  password = hunter2\n"
                                                            "  upsmon boss\n");
    // Two sections give device 1 on the same connection, which must be refused as given twice.
    const std::string ini = WriteFile("bridge_cli.ini", "[UPS_00]\nName=Rack\nConnection=4\n"
                                                        "Device=1\n[UPS_01]\nName=Rack\n"
                                                        "Connection=4\nDevice=1\n");
    struct Case {
        std::string args;
        int code;
        std::string message;
    };
    // Each case pins the exit code: 1 for the users file and for unreadable files, 2 for the other
    // refusals.
    const Case cases[] = {
        {"--unit 1 --users " + users, 1, users + ":3: expected upsmon primary or upsmon secondary"},
        {"--users /nonexistent/users --unit 1", 1, "cannot read the users file /nonexistent/users"},
        {"--ini /nonexistent/balvix.ini", 1, "cannot read /nonexistent/balvix.ini"},
        {"--ini " + ini, 2, "device 1 of 127.0.0.1:65534 is given twice"},
        {"", 2, "no units to serve"},
        {"--unit 0", 2, "--unit takes DEVICE or DEVICE=NAME: 0"},
        {"--unit 1 --nut-name 1=no/slash", 2, "not a valid NUT name: no/slash"},
        {"--unit 1 --interval 1 --timeout 2000 --stale-after 2", 2,
         "--stale-after must be longer than --interval plus --timeout"},
        {"--unit 1 --listen 1.2.3.4.5", 2, "--listen takes ADDRESS or ADDRESS:PORT"},
        {"--unit 1 --metrics-listen 9108", 2, "--metrics-listen takes ADDRESS:PORT"},
        {"--unit 1 --frob 1", 2, "unknown option: --frob"},
        {"--unit", 2, "unknown option or missing value: --unit"},
    };
    for (const Case& c : cases) {
        const Outcome run = Bridge(c.args);
        EXPECT_EQ(run.code, c.code) << c.args << "\n" << run.output;
        // rfind with position 0 can only match at the start, so the output must begin with the
        // program name and the message.
        EXPECT_EQ(run.output.rfind("quorvant-bridge: " + c.message, 0), 0u) << c.args << "\n"
                                                                            << run.output;
        // The password must not appear in any output, including the message that points at the
        // users file's bad line.
        EXPECT_EQ(run.output.find("hunter2"), std::string::npos) << run.output;
    }
}

} // namespace
