/*
 * Manages the runner's children and the ports they need. RemoveStaleDataFolders clears folders
 * whose runner has exited, and WaitForFreePorts holds off while the gateway TCP port or the
 * agent's UDP port is bound. StartAgent then writes a unit configuration into the data folder,
 * launches the agent and times how long it takes until both ports are open. StartBaseline launches
 * the baseline server and reads the port it prints, and StopChild ends a child by signal. Port
 * checks pair a quick bind probe with a scan of /proc/net.
 */
#include "processes.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "gateway_case.h"
#include "load/load_util.h"
#include "report.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A temp-directory entry is removed only if it starts with this prefix, followed by decimal digits
// up to the next '-'.
constexpr char kDataFolderPrefix[] = "quorvant-bench-";
// The poll interval, in seconds, for units beyond kPolledUnits: one hour, so they are not polled
// within a run.
constexpr unsigned kLongPollS = 3600;
constexpr unsigned kUnitTimeoutS = 600;
constexpr auto kStartLimit = 20s;
// The polling step of StartAgent, which bounds how finely startup_ms is resolved.
constexpr auto kStartPoll = 200us;
constexpr auto kStopLimit = 10s;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// True when /proc/net/{tcp,udp} lists a socket bound to the port, for TCP
// only a listening one.
bool PortBound(bool tcp_port, unsigned short port) {
    std::istringstream lines(ReadFile(tcp_port ? "/proc/net/tcp" : "/proc/net/udp"));
    char wanted[8];
    // The local-address column holds the port as four uppercase hex digits after a colon, so port
    // 80 becomes ":0050".
    std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(port));
    std::string line;
    std::getline(lines, line); // the column names
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (!(fields >> slot >> local >> remote >> state))
            continue;
        if (local.size() < 5 || local.compare(local.size() - 5, 5, wanted) != 0)
            continue;
        // State 0A is a TCP listener. For UDP, any row with the port counts.
        if (!tcp_port || state == "0A")
            return true;
    }
    return false;
}

// True when a socket of our own cannot be bound to the port on every local
// address: someone holds it.
bool PortInUse(bool tcp_port, unsigned short port) {
    const int fd = socket(AF_INET, (tcp_port ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // Only EADDRINUSE counts as taken. Any other bind failure, like a failed socket(), reads as
    // free, so callers simply poll again.
    const bool taken =
        bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
    close(fd);
    return taken;
}

// Units 1-16 are asked for data at every identification, the others never
// within a run; KORAX and VELDA alternate.
std::string BenchIni() {
    std::vector<load::UnitSettings> units;
    // Device numbers run 1..kUnits. Odd numbers get the KORAX model and even ones VELDA, so slot 0
    // becomes device 1, KORAX, polled at every identification.
    for (int slot = 0; slot < kUnits; slot++) {
        const unsigned number = static_cast<unsigned>(slot) + 1;
        units.push_back({.device = number,
                         .timeout_s = kUnitTimeoutS,
                         .model_code = number % 2 == 1 ? "KORAX-9-10kVA" : "VELDA-9-3kVA-x",
                         .poll_s = slot < kPolledUnits ? 0 : kLongPollS});
    }
    return load::BalvixIni(units);
}

} // namespace

std::unique_ptr<support::TempFolder> MakeDataFolder() {
    // The runner's process id follows the prefix.
    return std::make_unique<support::TempFolder>("bench-" + std::to_string(getpid()));
}

void RemoveStaleDataFolders() {
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kDataFolderPrefix, 0) != 0)
            continue;
        // sizeof counts the terminator, hence the -1. For "quorvant-bench-4242-x", rest is
        // "4242-x" and digits is "4242".
        const std::string rest = name.substr(sizeof kDataFolderPrefix - 1);
        const std::string digits = rest.substr(0, rest.find('-'));
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long pid = std::strtol(digits.c_str(), nullptr, 10);
        // Signal 0 only probes. ESRCH means the process is gone, while EPERM (alive under another
        // user) keeps the folder. Errors from remove_all are ignored.
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::error_code remove_ec;
            std::filesystem::remove_all(entry.path(), remove_ec);
        }
    }
}

bool WaitForFreePorts(int wait_s) {
    const auto deadline = Clock::now() + std::chrono::seconds(wait_s);
    bool announced = false;
    // The deadline is checked only after finding a port busy, so wait_s 0 still passes when both
    // ports are free. The waiting notice is printed once.
    while (PortBound(true, load::kGatewayPort) || PortBound(false, load::kAgentUdpPort)) {
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "bench_table: port %u or UDP %u is taken\n", load::kGatewayPort,
                         load::kAgentUdpPort);
            return false;
        }
        if (!announced)
            std::fprintf(stderr, "bench_table: port %u is taken, waiting\n", load::kGatewayPort);
        announced = true;
        std::this_thread::sleep_for(1s);
    }
    return true;
}

std::unique_ptr<itest::Process> StartAgent(const Options& o, const support::TempFolder& root,
                                           double& startup_ms) {
    std::filesystem::create_directories(root / "Balvix");
    root.Write("Balvix/balvix.ini", BenchIni());

    // As under systemd: INVOCATION_ID, no NOTIFY_SOCKET.
    std::vector<std::string> argv{o.agent};
    // The agent finds its data through ALLUSERSPROFILE, so the ini must be written under
    // root/Balvix before the process starts.
    std::vector<std::string> env{"ALLUSERSPROFILE=" + root.path()};
    if (o.mode == "service")
        env.push_back("INVOCATION_ID=quorvant-bench");
    else
        argv.push_back("-debug");
    const auto output = o.mode == "service" ? itest::Output::Files : itest::Output::Discard;

    // Timing starts before the process object is built, so startup_ms includes launching the
    // process.
    const auto exec_time = Clock::now();
    auto agent = std::make_unique<itest::Process>(argv, env, false, output);
    // A bind that fails is the cheap test; /proc confirms afterwards (reading
    // /proc/net/tcp takes tens of milliseconds when earlier runs left
    // thousands of connections in TIME_WAIT).
    for (;;) {
        if (PortInUse(true, load::kGatewayPort) && PortInUse(false, load::kAgentUdpPort)) {
            // The time is taken before the slow /proc scan, so the scan's cost is not counted in
            // startup_ms.
            const auto seen = Clock::now();
            if (PortBound(true, load::kGatewayPort) && PortBound(false, load::kAgentUdpPort)) {
                startup_ms = std::chrono::duration<double, std::milli>(seen - exec_time).count();
                return agent;
            }
        }
        // Gives up when the agent exits or kStartLimit (20 s) passes, printing at most 4000
        // characters of its output.
        if (!agent->Running() || Clock::now() - exec_time > kStartLimit) {
            std::fprintf(stderr, "bench_table: the agent did not open its ports\n%s",
                         (agent->Stdout() + agent->Stderr()).substr(0, 4000).c_str());
            return nullptr;
        }
        std::this_thread::sleep_for(kStartPoll);
    }
}

std::unique_ptr<itest::Process> StartBaseline(const Options& o, unsigned short& port) {
    // The argument "0" is passed to the server. Its stdout is then read every 10 ms for up to
    // kStartLimit, and it must begin with "port N".
    auto baseline = std::make_unique<itest::Process>(std::vector<std::string>{o.baseline, "0"},
                                                     std::vector<std::string>{}, false);
    port = 0;
    for (auto end = Clock::now() + kStartLimit; port == 0 && Clock::now() < end;) {
        std::this_thread::sleep_for(10ms);
        unsigned reported = 0;
        if (std::sscanf(baseline->Stdout().c_str(), "port %u", &reported) == 1)
            port = static_cast<unsigned short>(reported);
    }
    // Returning null drops the process object along with the child it holds.
    if (port == 0)
        return nullptr;
    return baseline;
}

int StopChild(itest::Process& child, int signo) {
    child.Signal(signo);
    // Wait is bounded by kStopLimit (10 s).
    return child.Wait(kStopLimit);
}

} // namespace bench
