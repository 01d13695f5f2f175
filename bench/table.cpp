// The agent's performance in one table, from one run on this machine:
//
//   - the gateway link against the real agent and against a bare loopback
//     server (bench_baseline_server) at 1, 64 and 1,024 connections at once:
//     identification to reply byte on held connections, and whole exchanges
//     (connect, identification, 0x28, data block, close); exchanges per
//     second, p50 and p99 latency, and their ratios to the baseline;
//   - the cost of decoding one KORAX and one VELDA block (bench_decode);
//   - the wait of monitoring clients for their status answers, one and six
//     requests at once;
//   - the idle footprint with 32 configured units and no gateway: resident
//     memory, processor time and the start-up time to both ports.
//
//   bench_table [--quick] [--idle-seconds N] [--seconds S] [--sizes 1,64,1024]
//               [--udp-rounds N] [--mode service|debug] [--agent PATH]
//
// The agent runs as under systemd (no option, no trace) unless --mode debug
// asks for the foreground agent with its console trace (sent to /dev/null).
// Every child is killed on every way out, including the runner's own death.
// Exit code 0 when every row was measured and every exchange and request was
// answered; the timing goals are printed, not enforced.
#include <algorithm>
#include <arpa/inet.h>
#include <asio.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../tests/load/proc_stats.h"
#include "../tools/gwsim/encoder.h"

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The agent's gateway listener; RunAll waits until nothing else holds it before starting.
constexpr unsigned short kGatewayPort = 799;
constexpr unsigned kNetworkPort = 5002; // the agent answers clients on Port - 2
// With kNetworkPort 5002, the status requests go to UDP 5000.
constexpr unsigned short kAgentUdpPort = kNetworkPort - 2;
constexpr int kUnits = 32;
// Units 1-16 are asked for data at every identification (KLDConnTime 0),
// units 17-32 never within a run (their identifications get 0x29).
constexpr int kPolledUnits = 16;
constexpr unsigned kLongPollS = 3600;
// Written as KLDTimeout for every unit in BalvixIni.
constexpr unsigned kUnitTimeoutS = 600;
// FeedUnit and whole exchanges against the agent require this reply; held connections to units
// 17-32 expect kNoData instead.
constexpr unsigned char kAskData = 0x28;
constexpr unsigned char kNoData = 0x29;

constexpr std::uint16_t kGetStatus = 3;
// A status answer counts as received in StatusRound only when its datagram is exactly this long.
constexpr std::size_t kStatusAnswerLength = 97;
constexpr std::size_t kHeaderSize = 16;
constexpr int kUdpPassMs = 250;
// The UDP goal allows at most one pass plus this slack, 275 ms, for the slowest answer.
constexpr int kUdpSlackMs = 25;
constexpr int kUdpMaxAtOnce = 6;

constexpr double kThroughputGoal = 0.8; // agent / baseline at the goal size
constexpr double kP99Goal = 2.0;        // agent p99 / baseline p99, at most
constexpr int kGoalConnections = 64;
constexpr double kRssGoalMib = 8.0;
constexpr double kCpuGoalPercent = 0.5;
constexpr auto kIdleSettle = 1s;
constexpr int kIdleJudgedS = 10; // shorter: the 10 ms clock ticks are too coarse

constexpr auto kStartLimit = 20s;
constexpr auto kStartPoll = 200us;
constexpr auto kStopLimit = 10s;
constexpr auto kDrainLimit = 5s;
constexpr auto kSettle = 200ms; // between runs: the server closes the last connections
constexpr unsigned kWatchdogS = 900;
constexpr long kDescriptorLimit = 8192;

// ---------------------------------------------------------------------------
// Children: killed on every way out

constexpr int kMaxChildren = 4;
// Lock-free slots so that the signal handler and atexit can read and clear them; 0 marks a free
// slot.
std::atomic<pid_t> g_children[kMaxChildren];

// exchange(0) hands each pid to only one caller, so a child is killed at most once, even when
// atexit and a signal both run.
void KillChildren() {
    for (auto& child : g_children) {
        const pid_t pid = child.exchange(0);
        if (pid > 0)
            kill(pid, SIGKILL);
    }
}

// Uses only write, kill and _exit inside the handler. The exit code follows the shell's 128 +
// signal form; for example, SIGINT gives 130.
extern "C" void OnFatalSignal(int signo) {
    KillChildren();
    const char text[] = "bench_table: interrupted, children killed\n";
    (void)!write(STDERR_FILENO, text, sizeof text - 1);
    _exit(128 + signo);
}

// Takes the first free slot. With all kMaxChildren slots in use the pid is not recorded and relies
// only on the parent-death signal.
void Register(pid_t pid) {
    for (auto& child : g_children) {
        pid_t empty = 0;
        if (child.compare_exchange_strong(empty, pid))
            return;
    }
}

// Clears every slot holding this pid, so a reaped child is never signalled again.
void Unregister(pid_t pid) {
    for (auto& child : g_children) {
        pid_t expected = pid;
        child.compare_exchange_strong(expected, 0);
    }
}

class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::string& output) {
        // The argument and environment copies are made before fork, because putenv keeps the
        // pointer it is given rather than copying the string.
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> env_copy = env;
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // Dies with the runner, whatever ends it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // If the runner died between fork and prctl, no death signal will ever arrive, so the
            // child gives up at once.
            if (getppid() != parent)
                _exit(127);
            const int in = open("/dev/null", O_RDONLY);
            // The output file is truncated, and it receives both stdout and stderr.
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            // The runner ignores SIGPIPE; the child starts as from a shell.
            signal(SIGPIPE, SIG_DFL);
            for (auto& v : env_copy)
                putenv(v.data());
            // execv takes the path exactly as given, with no PATH search; 127 reports a failed
            // exec.
            execv(args[0], args.data());
            _exit(127);
        }
        // A failed fork leaves pid_ at -1, so Running is false and Stop returns -1.
        if (pid_ > 0)
            Register(pid_);
    }
    // A child still running when its owner leaves scope gets SIGKILL. One that was already stopped
    // just has its stored status read again.
    ~Child() { Stop(SIGKILL); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Checks with a non-blocking waitpid, and reaps the first time the child is seen to have
    // ended.
    bool Running() {
        if (pid_ <= 0 || done_)
            return false;
        if (waitpid(pid_, &status_, WNOHANG) == pid_)
            Reap();
        return !done_;
    }
    // Signals the child and waits for its end; SIGKILL after kStopLimit.
    // The exit code, 128 + signal, or -1 when it had to be killed.
    int Stop(int signo) {
        if (pid_ <= 0)
            return -1;
        if (!done_) {
            kill(pid_, signo);
            const auto end = Clock::now() + kStopLimit;
            // Polls every 10 ms. For example, a clean exit(0) returns 0, while an end by SIGTERM
            // returns 128 + 15 = 143.
            while (Running() && Clock::now() < end)
                std::this_thread::sleep_for(10ms);
            if (!done_) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status_, 0);
                Reap();
                return -1;
            }
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }

  private:
    void Reap() {
        done_ = true;
        Unregister(pid_);
    }
    pid_t pid_ = -1;
    bool done_ = false;
    int status_ = 0;
};

// ---------------------------------------------------------------------------
// /proc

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
    // The local address column ends in the port as four uppercase hex digits; for example, port
    // 799 gives ":031F" and port 5000 gives ":1388".
    std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(port));
    std::string line;
    std::getline(lines, line); // the column names
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (!(fields >> slot >> local >> remote >> state))
            continue;
        // Compares only the last five characters, so the local address in front of the port does
        // not matter.
        if (local.size() < 5 || local.compare(local.size() - 5, 5, wanted) != 0)
            continue;
        // UDP sockets match on the port alone; TCP sockets must also be in state 0A.
        if (!tcp_port || state == "0A")
            return true;
    }
    return false;
}

// True when a socket of our own cannot be bound to the port on every local
// address: someone holds it.
bool PortInUse(bool tcp_port, unsigned short port) {
    // A failed socket call reports the port as free.
    const int fd = socket(AF_INET, (tcp_port ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // Only EADDRINUSE counts as taken. Any other bind failure, such as a lack of permission for a
    // port below 1024, reports it free.
    const bool taken =
        bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
    close(fd);
    return taken;
}

using proc::CpuTicks;
using proc::ResidentKib;

std::string CpuModel() {
    std::istringstream lines(ReadFile("/proc/cpuinfo"));
    for (std::string line; std::getline(lines, line);) {
        // Takes the first "model name" line. substr(colon + 2) skips the colon and the space after
        // it. Without such a line the result is "unknown".
        if (line.rfind("model name", 0) == 0) {
            const std::size_t colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown";
}

// ---------------------------------------------------------------------------
// Statistics

struct Sample {
    long completed = 0;
    long failed = 0;
    // The measuring window's length as asked for, not as elapsed, summed over merged runs.
    double seconds = 0;
    // Processor time over the measuring window: the server's and this
    // client's own, in seconds.
    double server_cpu_s = -1;
    double client_cpu_s = -1;
    std::vector<double> latency_us;
    // The rates of the runs merged into this one.
    std::vector<double> rates;
    // The median of the merged runs' rates, or this run's own.
    double PerSecond() const {
        if (!rates.empty()) {
            std::vector<double> sorted = rates;
            std::sort(sorted.begin(), sorted.end());
            // With an even count the upper middle is taken; for example, rates {3, 1, 2, 4} sort
            // to {1, 2, 3, 4}, and index 2 gives 3.
            return sorted[sorted.size() / 2];
        }
        return seconds > 0 ? static_cast<double>(completed) / seconds : 0;
    }
    // Adds one run: counts and times summed, latencies pooled.
    void Merge(Sample&& run) {
        const bool first = rates.empty();
        // A single run has no rates of its own, so PerSecond returns its completed / seconds.
        rates.push_back(run.PerSecond());
        completed += run.completed;
        failed += run.failed;
        seconds += run.seconds;
        latency_us.insert(latency_us.end(), run.latency_us.begin(), run.latency_us.end());
        // The total stays known only while every run reported one. For example, runs of 0.2 and
        // 0.3 give 0.5, and one run with -1 makes it -1 for good, because later runs fail the
        // server_cpu_s >= 0 test.
        server_cpu_s = (first || server_cpu_s >= 0) && run.server_cpu_s >= 0
                           ? (first ? 0 : server_cpu_s) + run.server_cpu_s
                           : -1;
        client_cpu_s = (first ? 0 : client_cpu_s) + run.client_cpu_s;
    }
    // The server's processor time per completed operation, microseconds.
    double CpuPerOp() const {
        // For example, 0.5 s of server time over 100000 completed operations is 5 µs each; -1 when
        // either is unknown.
        return server_cpu_s >= 0 && completed > 0 ? 1e6 * server_cpu_s / completed : -1;
    }
    // Summed client time over summed window seconds, so merged runs give their average load.
    double ClientCpuPercent() const { return seconds > 0 ? 100 * client_cpu_s / seconds : -1; }
    double Percentile(double p) {
        if (latency_us.empty())
            return 0;
        // Sorts the pooled latencies in place, so later calls find them already sorted.
        std::sort(latency_us.begin(), latency_us.end());
        const std::size_t at =
            std::min(latency_us.size() - 1, static_cast<std::size_t>(p * latency_us.size()));
        return latency_us[at];
    }
};

double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// ---------------------------------------------------------------------------
// The gateway side: many KLD347 gateways at once on one thread

enum class Kind { IdentReply, Exchange };

// One simulated gateway with its own socket, identification text and data block. active goes false
// once it has finished or failed.
struct Gateway {
    explicit Gateway(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    std::string ident;
    const std::vector<unsigned char>* block = nullptr;
    unsigned char reply = 0;
    Clock::time_point start;
    bool active = true;
};

// Drives all gateways of one run on the calling thread through one io_context. Each run builds a
// new GatewayLoad, because Run moves its Sample out.
class GatewayLoad {
  public:
    GatewayLoad(unsigned short port, pid_t server, Kind kind, unsigned char expected)
        : target_(asio::ip::address_v4::loopback(), port), server_(server), kind_(kind),
          expected_(expected) {}

    Sample Run(int connections, double warmup_s, double measure_s) {
        std::vector<std::unique_ptr<Gateway>> gateways;
        for (int i = 0; i < connections; i++) {
            auto g = std::make_unique<Gateway>(io_);
            // Held connections name the units that are never asked for data,
            // exchanges those that always are; KORAX and VELDA alternate.
            const int unit = i % kPolledUnits;
            // For example, i = 20 gives unit 4. A held connection then sends "21(", naming unit 21
            // in the never-polled half, while an exchange sends "5(". Even units get the KORAX
            // block and odd ones the VELDA block.
            const int number = (kind_ == Kind::IdentReply ? kPolledUnits : 0) + unit + 1;
            g->ident = std::to_string(number) + "(";
            g->block = &blocks_[unit % 2];
            gateways.push_back(std::move(g));
        }
        const auto now = Clock::now();
        // Operations started during the warm-up are not counted. The window runs from
        // measure_from_ to stop_at_.
        measure_from_ = now + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(warmup_s));
        stop_at_ = measure_from_ + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(measure_s));
        for (auto& g : gateways) {
            if (!g->active)
                continue;
            // active_ counts gateways still working; Done brings it back down, and Run adds what
            // remains to the failures.
            active_++;
            if (kind_ == Kind::IdentReply)
                Hold(g.get());
            else
                Connect(g.get());
        }
        // The processor time of both sides over the measuring window.
        asio::steady_timer window(io_, measure_from_);
        // The first wait marks both processes' CPU time at the window's start, and the second
        // marks it at the end. If either wait is cancelled, the sample keeps its -1 server time.
        window.async_wait([&](const asio::error_code& ec) {
            if (ec)
                return;
            const CpuMark from = Mark();
            window.expires_at(stop_at_);
            window.async_wait([&, from](const asio::error_code& ec2) {
                if (ec2)
                    return;
                const CpuMark to = Mark();
                if (from.server >= 0 && to.server >= 0)
                    sample_.server_cpu_s = to.server - from.server;
                sample_.client_cpu_s = to.client - from.client;
            });
        });
        // The extra kDrainLimit lets in-flight operations finish. run_until returns earlier once
        // every gateway is done and the window timer has fired.
        io_.run_until(stop_at_ + kDrainLimit);
        window.cancel();
        // What has not ended by now never answered: closing its socket runs
        // its pending handler, which counts the failure.
        for (auto& g : gateways) {
            asio::error_code ignored;
            // Closing makes every pending read complete with operation_aborted. That calls Fail,
            // which adds one failure and takes one from active_, so the addition below counts only
            // gateways that had no handler left.
            g->socket.close(ignored);
        }
        io_.restart();
        io_.poll();
        sample_.failed += active_;
        sample_.seconds = measure_s;
        return std::move(sample_);
    }

  private:
    struct CpuMark {
        double server;
        double client;
    };
    // The server's time comes from its /proc ticks (-1 when unreadable), and the client's from
    // getrusage, user plus system.
    CpuMark Mark() const {
        rusage self{};
        getrusage(RUSAGE_SELF, &self);
        const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
        const long ticks = CpuTicks(server_);
        return {ticks < 0 ? -1.0 : static_cast<double>(ticks) / sysconf(_SC_CLK_TCK),
                seconds(self.ru_utime) + seconds(self.ru_stime)};
    }

    // Both ends are inclusive.
    bool Measuring(Clock::time_point t) const { return t >= measure_from_ && t <= stop_at_; }

    void Done(Gateway* g) {
        // With every gateway done and the window closed, run_until runs out
        // of work and returns.
        g->active = false;
        active_--;
    }

    // Closing the socket makes the empty write handler run with an error, which is harmless. Done
    // then takes the gateway out of the active count.
    void Fail(Gateway* g) {
        sample_.failed++;
        asio::error_code ignored;
        g->socket.close(ignored);
        Done(g);
    }

    // Held connection: opened once (during the warm-up), then identification,
    // reply byte, again.
    void Hold(Gateway* g) {
        g->socket.async_connect(target_, [this, g](const asio::error_code& ec) {
            if (ec)
                return Fail(g);
            asio::error_code option;
            g->socket.set_option(tcp::no_delay(true), option);
            Identify(g);
        });
    }

    void Identify(Gateway* g) {
        // Latency runs from just before the write to the arrival of the one reply byte.
        g->start = Clock::now();
        asio::async_write(g->socket, asio::buffer(g->ident),
                          [](const asio::error_code&, std::size_t) {});
        asio::async_read(g->socket, asio::buffer(&g->reply, 1),
                         [this, g](const asio::error_code& ec, std::size_t) {
                             if (ec || g->reply != expected_)
                                 return Fail(g);
                             Answered(g);
                             // A reply that arrives after stop_at_ ends this gateway instead of
                             // starting another round.
                             if (Clock::now() < stop_at_)
                                 Identify(g);
                             else
                                 Done(g);
                         });
    }

    void Answered(Gateway* g) {
        const auto end = Clock::now();
        // Latency is kept when the exchange started inside the window, while a completion is
        // counted by its end time. Whole exchanges count their completions in SendBlock instead.
        if (g->start >= measure_from_ && g->start < stop_at_)
            sample_.latency_us.push_back(Micros(end - g->start));
        if (kind_ == Kind::IdentReply && Measuring(end))
            sample_.completed++;
    }

    // Whole exchange on a new connection each time.
    void Connect(Gateway* g) {
        // The start is taken before the connect, so an exchange's latency includes opening the
        // connection.
        g->start = Clock::now();
        asio::error_code ignored;
        // The previous exchange's socket is closed before reconnecting on the same object.
        g->socket.close(ignored);
        g->socket.async_connect(target_, [this, g](const asio::error_code& ec) {
            if (ec)
                return Fail(g);
            asio::error_code option;
            g->socket.set_option(tcp::no_delay(true), option);
            asio::async_write(g->socket, asio::buffer(g->ident),
                              [](const asio::error_code&, std::size_t) {});
            asio::async_read(g->socket, asio::buffer(&g->reply, 1),
                             [this, g](const asio::error_code& ec2, std::size_t) {
                                 if (ec2 || g->reply != expected_)
                                     return Fail(g);
                                 Answered(g);
                                 SendBlock(g);
                             });
        });
    }

    void SendBlock(Gateway* g) {
        asio::async_write(g->socket, asio::buffer(*g->block),
                          [this, g](const asio::error_code& ec, std::size_t) {
                              if (ec)
                                  return Fail(g);
                              asio::error_code ignored;
                              // Shutting down the send side before close tells the server the
                              // block is complete. The exchange is counted when the write
                              // completes, without waiting for the agent to read it.
                              g->socket.shutdown(tcp::socket::shutdown_send, ignored);
                              g->socket.close(ignored);
                              const auto end = Clock::now();
                              if (Measuring(end))
                                  sample_.completed++;
                              if (end < stop_at_)
                                  Connect(g);
                              else
                                  Done(g);
                          });
    }

    static std::vector<unsigned char> Block(gwsim::Family family) {
        gwsim::UnitState unit;
        unit.family = family;
        // Only the family is set; every other field keeps UnitState's defaults.
        return gwsim::EncodeBlock(unit);
    }

    asio::io_context io_;
    tcp::endpoint target_;
    pid_t server_;
    Kind kind_;
    unsigned char expected_;
    const std::vector<unsigned char> blocks_[2] = {Block(gwsim::Family::Korax),
                                                   Block(gwsim::Family::Velda)};
    Clock::time_point measure_from_, stop_at_;
    Sample sample_;
    long active_ = 0;
};

// ---------------------------------------------------------------------------
// Monitoring clients

sockaddr_in Loopback(unsigned short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Each client has its own ephemeral port and connects to the agent's UDP port. recv then takes
// only the agent's datagrams, and each answer belongs to exactly one request.
class UdpClient {
  public:
    UdpClient() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in local = Loopback(0);
        const sockaddr_in agent = Loopback(kAgentUdpPort);
        bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        connect(fd_, reinterpret_cast<const sockaddr*>(&agent), sizeof agent);
    }
    ~UdpClient() { close(fd_); }
    UdpClient(const UdpClient&) = delete;
    UdpClient& operator=(const UdpClient&) = delete;
    int fd() const { return fd_; }
    void SendStatusRequest(unsigned device) const {
        unsigned char header[kHeaderSize] = {};
        // The code's low byte goes in byte 0 and its high byte stays zero. The device number
        // follows, little-endian, in bytes 2-3.
        header[0] = kGetStatus & 0xFF;
        header[2] = static_cast<unsigned char>(device & 0xFF);
        header[3] = static_cast<unsigned char>(device >> 8);
        header[6] = 1; // one packet
        (void)send(fd_, header, sizeof header, MSG_DONTWAIT);
    }
    // The length of the datagram received, -1 when none is waiting.
    long Receive() const {
        // The buffer is far larger than a status answer, so the returned length is the datagram's
        // own length.
        unsigned char buffer[4096];
        return recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    }

  private:
    int fd_ = -1;
};

// Latencies of `count` status requests sent at once, in microseconds; a
// request without a status answer within `limit` counts as failed.
void StatusRound(int count, unsigned device, std::chrono::milliseconds limit, Sample& sample) {
    std::vector<std::unique_ptr<UdpClient>> clients;
    // The sockets are created before the clock starts, so setup is not timed.
    for (int i = 0; i < count; i++)
        clients.push_back(std::make_unique<UdpClient>());
    const auto start = Clock::now();
    for (auto& c : clients)
        c->SendStatusRequest(device);
    std::vector<pollfd> fds;
    for (auto& c : clients)
        fds.push_back({c->fd(), POLLIN, 0});
    int waiting = count;
    const auto end = start + limit;
    while (waiting > 0 && Clock::now() < end) {
        const int ms = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        // The wait is at least 1 ms, so less than a millisecond left does not turn into a busy
        // loop of zero timeouts.
        if (poll(fds.data(), fds.size(), std::max(ms, 1)) <= 0)
            continue;
        // One timestamp is taken per wake-up and shared by every answer found in it.
        const auto now = Clock::now();
        for (auto& p : fds) {
            if (p.fd < 0 || (p.revents & POLLIN) == 0)
                continue;
            const auto it = std::find_if(clients.begin(), clients.end(),
                                         [&](const auto& c) { return c->fd() == p.fd; });
            const long length = (*it)->Receive();
            if (length == static_cast<long>(kStatusAnswerLength))
                sample.latency_us.push_back(Micros(now - start));
            else
                sample.failed++;
            // A negative fd is skipped by poll, so each client takes only its first datagram.
            p.fd = -1;
            waiting--;
        }
    }
    // Requests still unanswered at the limit count as failed.
    sample.failed += waiting;
    sample.completed += count - waiting;
}

bool StatusAnswered(unsigned device) {
    Sample probe;
    // 600 ms is more than two 250 ms passes.
    StatusRound(1, device, 600ms, probe);
    return probe.completed == 1 && probe.failed == 0;
}

// One exchange of a polled unit on a blocking socket with time-outs: true
// when the agent asked for the data and the block went out.
bool FeedUnit(unsigned device) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // With one-second send and receive timeouts, a silent agent makes the chain below fail instead
    // of hang.
    const timeval limit{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const sockaddr_in agent = Loopback(kGatewayPort);
    gwsim::UnitState unit;
    unit.number = device;
    // Odd numbers get KORAX and even ones VELDA, matching the types BalvixIni gives those units.
    unit.family = device % 2 == 1 ? gwsim::Family::Korax : gwsim::Family::Velda;
    const std::vector<unsigned char> block = gwsim::EncodeBlock(unit);
    const std::string ident = std::to_string(device) + "(";
    unsigned char reply = 0;
    // The chain stops at the first failed step: connect, identification, a reply that asks for
    // data, then the whole block. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    const bool fed =
        connect(fd, reinterpret_cast<const sockaddr*>(&agent), sizeof agent) == 0 &&
        send(fd, ident.data(), ident.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ident.size()) &&
        recv(fd, &reply, 1, 0) == 1 && reply == kAskData &&
        send(fd, block.data(), block.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(block.size());
    close(fd);
    return fed;
}

// ---------------------------------------------------------------------------
// The decoding benchmark

constexpr char kMedianSuffix[] = "_median";

// name -> CPU ns per block, from Google Benchmark's JSON: the median of the
// repetitions when there are several.
std::map<std::string, double> RunDecodeBench(const std::string& program, double min_time,
                                             int repetitions) {
    std::map<std::string, double> result;
    // The program path is single-quoted for the shell, and its stderr is discarded. With
    // aggregates only, repeated runs report summary entries instead of each repetition.
    const std::string command = "'" + program + "' --benchmark_format=json --benchmark_min_time=" +
                                std::to_string(min_time) +
                                " --benchmark_repetitions=" + std::to_string(repetitions) +
                                " --benchmark_report_aggregates_only=true 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    std::string json;
    char chunk[4096];
    for (std::size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        json.append(chunk, n);
    // A benchmark program that exits with an error yields an empty map.
    if (pclose(pipe) != 0)
        return result;
    // Finds "key": between from and to and returns the text up to the next comma, newline or
    // brace, with quotes removed. begin skips the key's two quotes, the colon and the space; for
    // example, "time_unit": "ns", gives ns.
    auto field = [&](std::size_t from, std::size_t to, const std::string& key) -> std::string {
        const std::size_t at = json.find("\"" + key + "\": ", from);
        if (at == std::string::npos || at > to)
            return "";
        std::size_t begin = at + key.size() + 4;
        std::size_t end = json.find_first_of(",\n}", begin);
        std::string value = json.substr(begin, end - begin);
        value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
        return value;
    };
    const std::size_t benchmarks = json.find("\"benchmarks\"");
    // Each "name" key starts one entry, which runs up to the next "name" key.
    for (std::size_t at = json.find("\"name\": ", benchmarks); at != std::string::npos;) {
        const std::size_t next = json.find("\"name\": ", at + 1);
        const std::size_t end = next == std::string::npos ? json.size() : next;
        std::string name = field(at, end, "name");
        // With repetitions, only the median aggregate is kept and its suffix is removed; for
        // example, BM_DecodeKorax/phases:1_median becomes BM_DecodeKorax/phases:1.
        if (repetitions > 1) {
            const std::size_t suffix =
                name.size() - std::min(name.size(), sizeof kMedianSuffix - 1);
            if (name.compare(suffix, std::string::npos, kMedianSuffix) != 0)
                name.clear();
            else
                name.erase(suffix);
        }
        const std::string error = field(at, end, "error_occurred");
        const std::string unit = field(at, end, "time_unit");
        double value = std::strtod(field(at, end, "cpu_time").c_str(), nullptr);
        // Values are turned into nanoseconds; us is multiplied by 1e3 and ms by 1e6.
        if (unit == "us")
            value *= 1e3;
        else if (unit == "ms")
            value *= 1e6;
        // Entries without a name, with an error, or without a time unit are left out of the
        // result.
        if (!name.empty() && error != "true" && unit != "")
            result[name] = value;
        at = next;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Options and the run

struct Options {
    std::string agent = QUORVANT_BIN;
    std::string baseline = BASELINE_BIN;
    std::string decode = DECODE_BIN;
    std::vector<int> sizes{1, 64, 1024};
    double seconds = 1.5;
    double warmup = 0.3;
    int repeats = 3;
    int idle_seconds = 60;
    int udp_rounds = 30;
    double decode_min_time = 0.2;
    int decode_repetitions = 5;
    std::string mode = "service";
    int port_wait_s = 300;
};

void Usage() {
    std::fprintf(
        stderr,
        "usage: bench_table [--quick] [--idle-seconds N] [--seconds S] "
        "[--sizes 1,64,1024]\n"
        "                   [--repeats N] [--udp-rounds N] [--mode service|debug] [--agent PATH]\n"
        "                   [--baseline PATH] [--decode PATH] [--port-wait S]\n");
}

// value() consumes the next argument, or gives an empty string when there is none. Options apply
// in order, so "--quick --seconds 2" keeps quick's other settings but measures 2 s.
bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--quick") {
            o.sizes = {1, 8};
            o.seconds = 0.4;
            o.warmup = 0.1;
            o.repeats = 1;
            o.idle_seconds = 1;
            o.udp_rounds = 3;
            o.decode_min_time = 0.01;
            o.decode_repetitions = 1;
        } else if (arg == "--idle-seconds") {
            o.idle_seconds = std::atoi(value().c_str());
        } else if (arg == "--seconds") {
            o.seconds = std::atof(value().c_str());
        } else if (arg == "--repeats") {
            o.repeats = std::atoi(value().c_str());
        } else if (arg == "--udp-rounds") {
            o.udp_rounds = std::atoi(value().c_str());
        } else if (arg == "--port-wait") {
            o.port_wait_s = std::atoi(value().c_str());
        } else if (arg == "--sizes") {
            o.sizes.clear();
            std::istringstream list(value());
            // Each comma-separated item goes through atoi, so a non-number becomes 0, which the
            // size check below rejects.
            for (std::string item; std::getline(list, item, ',');)
                o.sizes.push_back(std::atoi(item.c_str()));
        } else if (arg == "--mode") {
            o.mode = value();
        } else if (arg == "--agent") {
            o.agent = value();
        } else if (arg == "--baseline") {
            o.baseline = value();
        } else if (arg == "--decode") {
            o.decode = value();
        } else {
            return false;
        }
    }
    const bool sizes_ok = !o.sizes.empty() &&
                          std::all_of(o.sizes.begin(), o.sizes.end(), [](int n) { return n > 0; });
    // Only the sizes, seconds, repeats, idle time, UDP rounds and mode are checked. Warm-up, port
    // wait and the decoding settings are taken as given.
    return sizes_ok && o.seconds > 0 && o.repeats > 0 && o.idle_seconds > 0 && o.udp_rounds > 0 &&
           (o.mode == "service" || o.mode == "debug");
}

std::string BalvixIni() {
    // The lines end in CRLF. For example, slot 16 gives section UPS_16 with Name=Unit 17, a KORAX
    // type (17 is odd), Device=17 and KLDConnTime=3600, since it is outside the first 16.
    std::string ini = "[System]\r\nName=Bench\r\nEventLog=2\r\n[Network]\r\nPort=" +
                      std::to_string(kNetworkPort) + "\r\n";
    for (int slot = 0; slot < kUnits; slot++) {
        const int number = slot + 1;
        char section[16];
        std::snprintf(section, sizeof section, "UPS_%02d", slot);
        ini += std::string("[") + section + "]\r\nName=Unit " + std::to_string(number) +
               "\r\nType=" + (number % 2 == 1 ? "KORAX-9-10kVA" : "VELDA-9-3kVA-x") +
               "\r\nDevice=" + std::to_string(number) +
               "\r\nConnection=4\r\nIPAddress=\r\nKLDConnTime=" +
               std::to_string(slot < kPolledUnits ? 0 : kLongPollS) +
               "\r\nKLDTimeout=" + std::to_string(kUnitTimeoutS) + "\r\n";
    }
    return ini;
}

struct GatewayRow {
    const char* what;
    int connections;
    Sample agent, baseline;
};

// -1 marks a value that was never measured.
struct Results {
    double startup_ms = -1;
    long idle_rss_kib = -1;
    double idle_cpu_percent = -1;
    int idle_seconds = 0;
    long loaded_rss_kib = -1;
    Sample udp[2]; // one request, six at once
    std::vector<GatewayRow> rows;
    std::map<std::string, double> decode_ns;
    int agent_exit = -1;
    std::vector<std::string> problems;
};

const char* YesNo(bool met) {
    return met ? "met" : "MISSED";
}

// r is not const because Percentile sorts the pooled latencies in place.
void PrintTable(const Options& o, Results& r) {
    struct utsname un {};
    uname(&un);
    std::printf("\nMachine: %s, %ld processors (nproc), %s %s; agent mode: %s\n",
                CpuModel().c_str(), sysconf(_SC_NPROCESSORS_ONLN), un.sysname, un.release,
                o.mode.c_str());
    std::printf("Each case: %d runs of %.1f s after %.1f s of warm-up, agent and baseline in "
                "turn;\nrates are the runs' median, latencies pooled; loopback; one client "
                "thread.\n\n",
                o.repeats, o.seconds, o.warmup);

    std::printf("Gateway link (agent on TCP %u, baseline bench_baseline_server)\n\n", kGatewayPort);
    std::printf(
        "| Case | Conns | Agent /s | Baseline /s | Ratio | Agent p50 us | Agent p99 us "
        "| Base p50 us | Base p99 us | p99 ratio | CPU us/op a/b | Client CPU %% | Failed a/b |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (auto& row : r.rows) {
        // The ratio is 0 when the baseline has no rate, which shows as a missed goal.
        const double ratio =
            row.baseline.PerSecond() > 0 ? row.agent.PerSecond() / row.baseline.PerSecond() : 0;
        const double ap50 = row.agent.Percentile(0.50), ap99 = row.agent.Percentile(0.99);
        const double bp50 = row.baseline.Percentile(0.50), bp99 = row.baseline.Percentile(0.99);
        std::printf("| %s | %d | %.0f | %.0f | %.2f | %.0f | %.0f | %.0f | %.0f | %.2f | %.1f/%.1f "
                    "| %.0f/%.0f | %ld/%ld |\n",
                    row.what, row.connections, row.agent.PerSecond(), row.baseline.PerSecond(),
                    ratio, ap50, ap99, bp50, bp99, bp99 > 0 ? ap99 / bp99 : 0, row.agent.CpuPerOp(),
                    row.baseline.CpuPerOp(), row.agent.ClientCpuPercent(),
                    row.baseline.ClientCpuPercent(), row.agent.failed, row.baseline.failed);
    }

    std::printf("\nDecoding one block (bench_decode, CPU time, median of %d)\n\n| Block | "
                "ns/block |\n|---|---:|\n",
                o.decode_repetitions);
    for (const auto& [name, ns] : r.decode_ns)
        std::printf("| %s | %.0f |\n", name.c_str(), ns);

    std::printf("\nStatus answers over UDP %u (pass every %d ms)\n\n", kAgentUdpPort, kUdpPassMs);
    std::printf(
        "| Requests at once | Answers | p50 ms | p99 ms | max ms |\n|---:|---:|---:|---:|---:|\n");
    // Index 0 of r.udp holds single requests and index 1 holds six at once.
    const int at_once[2] = {1, kUdpMaxAtOnce};
    for (int i = 0; i < 2; i++) {
        Sample& s = r.udp[i];
        std::printf("| %d | %ld/%ld | %.1f | %.1f | %.1f |\n", at_once[i], s.completed,
                    s.completed + s.failed, s.Percentile(0.5) / 1e3, s.Percentile(0.99) / 1e3,
                    s.Percentile(1.0) / 1e3);
    }

    std::printf("\nIdle footprint, %d configured units, no gateway\n\n| Measure | Value | Goal |\n"
                "|---|---:|---|\n",
                kUnits);
    std::printf("| VmRSS | %.2f MiB | < %.0f MiB |\n", r.idle_rss_kib / 1024.0, kRssGoalMib);
    std::printf("| CPU over %d s (utime+stime) | %.3f %% of one core | < %.1f %% |\n",
                r.idle_seconds, r.idle_cpu_percent, kCpuGoalPercent);
    std::printf("| Start-up, exec to TCP %u and UDP %u open | %.1f ms | |\n", kGatewayPort,
                kAgentUdpPort, r.startup_ms);
    std::printf("| VmRSS after the gateway load | %.2f MiB | |\n", r.loaded_rss_kib / 1024.0);

    std::printf("\nGoals\n");
    // Throughput and p99 are judged only at kGoalConnections; the other sizes are judged on p99
    // alone.
    for (auto& row : r.rows) {
        if (row.connections != kGoalConnections)
            continue;
        const double ratio =
            row.baseline.PerSecond() > 0 ? row.agent.PerSecond() / row.baseline.PerSecond() : 0;
        const double p99_ratio = row.baseline.Percentile(0.99) > 0
                                     ? row.agent.Percentile(0.99) / row.baseline.Percentile(0.99)
                                     : 0;
        std::printf("  %s at %d connections: throughput %.2f of the baseline (>= %.1f) %s; "
                    "p99 %.2f x the baseline's (<= %.0f) %s\n",
                    row.what, row.connections, ratio, kThroughputGoal,
                    YesNo(ratio >= kThroughputGoal), p99_ratio, kP99Goal,
                    YesNo(p99_ratio > 0 && p99_ratio <= kP99Goal));
    }
    for (auto& row : r.rows) {
        if (row.connections == kGoalConnections)
            continue;
        const double p99_ratio = row.baseline.Percentile(0.99) > 0
                                     ? row.agent.Percentile(0.99) / row.baseline.Percentile(0.99)
                                     : 0;
        std::printf("  %s at %d connections: p99 %.2f x the baseline's (<= %.0f) %s\n", row.what,
                    row.connections, p99_ratio, kP99Goal,
                    YesNo(p99_ratio > 0 && p99_ratio <= kP99Goal));
    }
    for (int i = 0; i < 2; i++) {
        const double max_ms = r.udp[i].Percentile(1.0) / 1e3;
        // Met only with no failure, at least one answer, and a slowest answer of at most 275 ms.
        std::printf("  %d status request(s) at once answered within one pass (max <= %d ms + %d "
                    "ms): %s\n",
                    at_once[i], kUdpPassMs, kUdpSlackMs,
                    YesNo(r.udp[i].failed == 0 && r.udp[i].completed > 0 &&
                          max_ms <= kUdpPassMs + kUdpSlackMs));
    }
    std::printf("  idle VmRSS < %.0f MiB: %s\n", kRssGoalMib,
                YesNo(r.idle_rss_kib > 0 && r.idle_rss_kib < kRssGoalMib * 1024));
    if (r.idle_seconds < kIdleJudgedS) {
        // One clock tick is 1 % of one core over one second.
        std::printf("  idle CPU < %.1f %% of one core: not judged over %d s\n", kCpuGoalPercent,
                    r.idle_seconds);
    } else {
        std::printf("  idle CPU < %.1f %% of one core: %s\n", kCpuGoalPercent,
                    YesNo(r.idle_cpu_percent >= 0 && r.idle_cpu_percent < kCpuGoalPercent));
    }
}

constexpr char kDataFolderPrefix[] = "quorvant-bench-";

// A runner killed by a signal cannot remove its data folder; the next run
// removes those whose runner is gone.
void RemoveStaleDataFolders() {
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kDataFolderPrefix, 0) != 0)
            continue;
        const std::string digits = name.substr(sizeof kDataFolderPrefix - 1);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long pid = std::strtol(digits.c_str(), nullptr, 10);
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::error_code remove_ec;
            std::filesystem::remove_all(entry.path(), remove_ec);
        }
    }
}

// Runs the steps in order: wait for the ports, write the configuration, start the agent, then
// measure idle use, status answers, the gateway cases against the baseline, a check after the
// load, shutdown, and decoding. It returns 0, 1 for an incomplete run, or 2 when it cannot start.
int RunAll(const Options& o) {
    Results r;
    r.idle_seconds = o.idle_seconds;

    // Port 799 belongs to whoever runs integration tests on this machine.
    const auto port_deadline = Clock::now() + std::chrono::seconds(o.port_wait_s);
    bool announced = false;
    // Waits while either port is bound, for up to port_wait_s seconds, announcing the wait only
    // once.
    while (PortBound(true, kGatewayPort) || PortBound(false, kAgentUdpPort)) {
        if (Clock::now() > port_deadline) {
            std::fprintf(stderr, "bench_table: port %u or UDP %u is taken\n", kGatewayPort,
                         kAgentUdpPort);
            return 2;
        }
        if (!announced)
            std::fprintf(stderr, "bench_table: port %u is taken, waiting\n", kGatewayPort);
        announced = true;
        std::this_thread::sleep_for(1s);
    }

    RemoveStaleDataFolders();
    // The folder is named after this runner's pid, which lets a later run find and remove it if
    // this one dies.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / (kDataFolderPrefix + std::to_string(getpid()));
    std::filesystem::create_directories(root / "Balvix");
    std::ofstream(root / "Balvix" / "balvix.ini", std::ios::binary) << BalvixIni();
    // Removes the folder on every return from RunAll.
    struct Cleanup {
        std::filesystem::path path;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } cleanup{root};

    // The agent: as under systemd (INVOCATION_ID, no NOTIFY_SOCKET), or in
    // the foreground with its trace going nowhere.
    std::vector<std::string> agent_argv{o.agent};
    // The data folder, whose Balvix/balvix.ini holds the configuration written above, goes to the
    // agent as ALLUSERSPROFILE. This is added to the environment the child inherits.
    std::vector<std::string> agent_env{"ALLUSERSPROFILE=" + root.string()};
    if (o.mode == "service")
        agent_env.push_back("INVOCATION_ID=quorvant-bench");
    else
        agent_argv.push_back("-debug");
    // Only the service mode's output is kept, so that it can be shown when the ports never open.
    const std::string agent_out = o.mode == "service" ? (root / "agent.out").string() : "/dev/null";

    std::printf("Starting the agent (%s) with %d configured units ...\n", o.agent.c_str(), kUnits);
    std::fflush(stdout);
    // Taken before fork, so the start-up time includes creating and executing the process.
    const auto exec_time = Clock::now();
    Child agent(agent_argv, agent_env, agent_out);
    // A bind that fails is the cheap test; /proc confirms afterwards (reading
    // /proc/net/tcp takes tens of milliseconds when earlier runs left
    // thousands of connections in TIME_WAIT).
    for (;;) {
        if (PortInUse(true, kGatewayPort) && PortInUse(false, kAgentUdpPort)) {
            const auto seen = Clock::now();
            if (PortBound(true, kGatewayPort) && PortBound(false, kAgentUdpPort)) {
                // Start-up is measured to the moment the cheap test passed, not to after the
                // slower /proc check.
                r.startup_ms = std::chrono::duration<double, std::milli>(seen - exec_time).count();
                break;
            }
        }
        // Gives up when the agent has exited or after kStartLimit, showing up to 4000 characters
        // of its output.
        if (!agent.Running() || Clock::now() - exec_time > kStartLimit) {
            std::fprintf(stderr, "bench_table: the agent did not open its ports\n%s",
                         ReadFile(agent_out).substr(0, 4000).c_str());
            return 2;
        }
        std::this_thread::sleep_for(kStartPoll);
    }

    std::printf("Idle for %d s ...\n", o.idle_seconds);
    std::fflush(stdout);
    // The start-up's last steps (the Timer thread's end) are not idle time.
    std::this_thread::sleep_for(kIdleSettle);
    // CPU time is read before and after, and divided by the real elapsed time. For example, 3
    // ticks at 100 per second over 60 s gives 0.05 %.
    const long ticks_before = CpuTicks(agent.pid());
    const auto idle_start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(o.idle_seconds));
    const long ticks = CpuTicks(agent.pid()) - ticks_before;
    const double idle_wall = std::chrono::duration<double>(Clock::now() - idle_start).count();
    r.idle_cpu_percent =
        100.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / idle_wall;
    r.idle_rss_kib = ResidentKib(agent.pid());

    std::printf("Status requests over UDP ...\n");
    std::fflush(stdout);
    bool ready = false;
    for (int attempt = 0; attempt < 10 && !ready; attempt++)
        ready = FeedUnit(1) && StatusAnswered(1);
    if (!ready)
        r.problems.push_back("unit 1 never became ready");
    // A fixed seed gives every run the same sequence of phases.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> phase_ms(0, kUdpPassMs);
    const int at_once[2] = {1, kUdpMaxAtOnce};
    for (int i = 0; i < 2 && ready; i++) {
        for (int round = 0; round < o.udp_rounds; round++) {
            // A random phase against the agent's pass.
            std::this_thread::sleep_for(std::chrono::milliseconds(phase_ms(random)));
            // The limit is four passes, 1000 ms.
            StatusRound(at_once[i], 1, std::chrono::milliseconds(4 * kUdpPassMs), r.udp[i]);
        }
    }

    // Started after the UDP rounds. "0" asks for an ephemeral port, which the baseline prints as
    // "port N" into its output file.
    Child baseline({o.baseline, "0"}, {}, (root / "baseline.out").string());
    unsigned short baseline_port = 0;
    // Rereads the file every 10 ms for up to kStartLimit until the port line is there.
    for (auto end = Clock::now() + kStartLimit; baseline_port == 0 && Clock::now() < end;) {
        std::this_thread::sleep_for(10ms);
        unsigned port = 0;
        if (std::sscanf(ReadFile((root / "baseline.out").string()).c_str(), "port %u", &port) == 1)
            baseline_port = static_cast<unsigned short>(port);
    }
    if (baseline_port == 0) {
        std::fprintf(stderr, "bench_table: the baseline server did not start\n");
        return 2;
    }

    // Agent and baseline take turns case by case, so that the machine's
    // other load falls on both alike.
    const struct {
        const char* what;
        Kind kind;
        unsigned char agent_reply;
    } cases[] = {{"identification -> reply", Kind::IdentReply, kNoData},
                 {"whole exchange", Kind::Exchange, kAskData}};
    for (const auto& c : cases) {
        for (int connections : o.sizes) {
            std::printf("Gateway: %s, %d connection(s) ...\n", c.what, connections);
            std::fflush(stdout);
            GatewayRow row{c.what, connections, {}, {}};
            for (int repeat = 0; repeat < o.repeats; repeat++) {
                row.agent.Merge(GatewayLoad(kGatewayPort, agent.pid(), c.kind, c.agent_reply)
                                    .Run(connections, o.warmup, o.seconds));
                // The pause lets the server close the last run's connections before the other
                // server's turn.
                std::this_thread::sleep_for(kSettle);
                row.baseline.Merge(GatewayLoad(baseline_port, baseline.pid(), c.kind, kAskData)
                                       .Run(connections, o.warmup, o.seconds));
                std::this_thread::sleep_for(kSettle);
            }
            // A row with any failure, or with nothing completed on either side, is a problem, but
            // it is still printed.
            if (row.agent.failed != 0 || row.baseline.failed != 0 || row.agent.completed == 0 ||
                row.baseline.completed == 0) {
                char text[160];
                std::snprintf(text, sizeof text, "%s at %d: %ld agent and %ld baseline failures",
                              c.what, connections, row.agent.failed, row.baseline.failed);
                r.problems.emplace_back(text);
            }
            r.rows.push_back(std::move(row));
        }
    }
    // Taken after every gateway case, for comparison with the idle figure.
    r.loaded_rss_kib = ResidentKib(agent.pid());
    // The blocks were decoded: a KORAX and a VELDA unit answer.
    if (!StatusAnswered(1) || !StatusAnswered(2))
        r.problems.push_back("units 1 and 2 do not answer after the load");

    // The baseline's signal handler stops its io_context and main returns 0, so any other result
    // is a problem.
    if (baseline.Stop(SIGTERM) != 0)
        r.problems.push_back("the baseline server did not end cleanly");
    // The agent gets SIGTERM as a service and SIGINT in the foreground. Stop returns -1 when it
    // had to be killed.
    r.agent_exit = agent.Stop(o.mode == "service" ? SIGTERM : SIGINT);
    if (r.agent_exit != 0)
        r.problems.push_back("the agent ended with " + std::to_string(r.agent_exit));

    std::printf("Decoding benchmark ...\n");
    std::fflush(stdout);
    // Runs after both servers have stopped, so they do not compete with the decoding for the
    // processor.
    r.decode_ns = RunDecodeBench(o.decode, o.decode_min_time, o.decode_repetitions);
    for (const char* family : {"BM_DecodeKorax", "BM_DecodeVelda"}) {
        const bool found = std::any_of(r.decode_ns.begin(), r.decode_ns.end(), [&](const auto& e) {
            // Matches by prefix, because the names carry the phase argument.
            return e.first.rfind(family, 0) == 0;
        });
        if (!found)
            r.problems.push_back(std::string("no result of ") + family);
    }

    PrintTable(o, r);
    // Checked after the table is printed, so the numbers are shown even for an incomplete run.
    for (int i = 0; i < 2; i++) {
        if (r.udp[i].failed != 0 || r.udp[i].completed == 0)
            r.problems.push_back("status requests unanswered");
    }
    // Two cases for each size give the expected row count.
    if (r.rows.size() != 2 * o.sizes.size())
        r.problems.push_back("rows missing");
    std::printf("\n");
    for (const auto& p : r.problems)
        std::printf("PROBLEM: %s\n", p.c_str());
    std::printf("%s\n", r.problems.empty() ? "All rows measured; every exchange answered."
                                           : "The run is incomplete.");
    return r.problems.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        Usage();
        return 2;
    }
    // The watchdog's SIGALRM takes the same path as an interruption: children killed and exit 128
    // + 14 = 142.
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGALRM})
        std::signal(signo, OnFatalSignal);
    // A write to a closed socket then returns an error instead of ending the runner; Child
    // restores the default for its children.
    std::signal(SIGPIPE, SIG_IGN);
    // Covers the normal returns from RunAll, including its early error returns.
    std::atexit(KillChildren);
    // Bounded whatever happens.
    alarm(kWatchdogS);
    // Raises the soft descriptor limit to 8192 where the hard limit allows, because 1024 gateway
    // connections plus the clients' sockets would exceed a common soft limit.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < kDescriptorLimit) {
        limit.rlim_cur = std::min<rlim_t>(kDescriptorLimit, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    return RunAll(options);
}
