// bench_nut_load: the bridge under NUT and metrics load. It plays the agent
// itself (UDP on loopback, six datagrams per 250 ms pass, like the real one)
// so that it can see when the bridge polls, starts quorvant-bridge against
// it, and measures:
//  - a upsc-like exchange (connect, LIST VAR of one unit, close), unloaded;
//  - many NUT clients each asking GET VAR ups.status once a second on their
//    own connection, with scrapes of /metrics alongside: latency of both,
//    answers missing, and the gaps between the bridge's device data requests
//    for each unit against its polling interval.
//   bench_nut_load [--clients N] [--scrapes-per-second N] [--seconds N] [--units N]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../tests/load/proc_stats.h"
#include "agent/packet.h"
#include "device/device.h"

namespace {

using asio::ip::tcp;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;
using namespace std::chrono_literals;

// Together with kAgentPerPass, this mimics the real agent: sleep one pass, then take at most six
// datagrams, so a seventh waiting request is answered one pass later.
constexpr auto kAgentPass = 250ms;
constexpr std::size_t kAgentPerPass = 6;
constexpr auto kPollInterval = 1s;
constexpr unsigned short kNutPort = 13493;
constexpr unsigned short kMetricsPort = 19108;
// Raised so that a thousand or more client sockets fit in this process and in the bridge.
constexpr rlim_t kDescriptors = 8192;
constexpr int kUpscRounds = 2000;
constexpr int kRealUpscRounds = 100;
// An answer that arrives this late or later counts as missing, not as a sample.
constexpr auto kAnswerLimit = 2s;

struct Options {
    int clients = 1000;
    int scrapes_per_second = 10;
    int seconds = 30;
    int units = 4;
};

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Samples {
    std::vector<double> ms;
    void Add(Clock::duration d) { ms.push_back(Ms(d)); }
    // Sorts in place and takes element q × n, capped at n − 1. For example, with n = 200, q = 0.99
    // gives index 198 and q = 1.0 gives 200, capped to 199, the maximum. With no samples it
    // returns 0.
    double At(double q) {
        if (ms.empty()) {
            return 0;
        }
        std::sort(ms.begin(), ms.end());
        return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))];
    }
    std::string Text() {
        char out[160];
        std::snprintf(out, sizeof out, "n %zu, median %.3f ms, p99 %.3f ms, max %.3f ms", ms.size(),
                      At(0.5), At(0.99), ms.empty() ? 0.0 : At(1.0));
        return out;
    }
};

// ---- the agent

class Agent {
  public:
    // Binds to an ephemeral loopback port; StartBridge passes it to the bridge. Non-blocking mode
    // makes receive_from return an error when nothing is queued, which ends the pass early.
    Agent() : socket_(io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        socket_.non_blocking(true);
        thread_ = std::thread([this] { Run(); });
    }
    // Stopping can take up to one pass, since the thread only checks stop_ after its sleep.
    ~Agent() {
        stop_ = true;
        thread_.join();
    }
    unsigned short Port() const { return socket_.local_endpoint().port(); }
    // Device data requests of each unit from `from` on.
    std::map<std::uint16_t, std::vector<Clock::time_point>> DataRequests() {
        const std::lock_guard<std::mutex> hold(lock_);
        return data_requests_;
    }
    // Called before the loaded phase, so the gaps cover only requests made while the NUT clients
    // run.
    void Clear() {
        const std::lock_guard<std::mutex> hold(lock_);
        data_requests_.clear();
    }

  private:
    void Run() {
        Bytes request(kPacketBufferSize);
        while (!stop_) {
            std::this_thread::sleep_for(kAgentPass);
            for (std::size_t n = 0; n < kAgentPerPass; ++n) {
                udp::endpoint from;
                asio::error_code ec;
                const std::size_t got = socket_.receive_from(asio::buffer(request), from, 0, ec);
                if (ec) {
                    break;
                }
                // Datagrams shorter than a header are read and dropped without an answer.
                if (got >= kHeaderSize) {
                    Answer(request, from);
                }
            }
        }
    }

    void Send(const Bytes& bytes, const udp::endpoint& to) {
        asio::error_code ec;
        socket_.send_to(asio::buffer(bytes), to, 0, ec);
    }

    // Reads the code and device from the first four bytes, little-endian. The answer repeats both
    // and sets kRrAnswer at byte 14. Codes other than the three handled get no answer at all.
    void Answer(const Bytes& request, const udp::endpoint& to) {
        const std::uint16_t code = get_le16(&request[0]);
        const std::uint16_t device = get_le16(&request[2]);
        Bytes a;
        if (code == kGetIdentif) {
            a.assign(kIdentAnswerLength, 0);
            // Writes the text name at byte 16, limited to 20 bytes including the terminator.
            std::snprintf(reinterpret_cast<char*>(&a[16]), 20, "Unit %u", unsigned{device});
            a[89] = kTypeKorax;
            std::memcpy(&a[123], "KORAX-9-10kVA", 13);
        } else if (code == kGetDevData) {
            {
                const std::lock_guard<std::mutex> hold(lock_);
                // Only device data requests are timed, under the lock because main reads the map
                // from another thread.
                data_requests_[device].push_back(Clock::now());
            }
            a.assign(kDevDataAnswerLength, 0);
            // The zeroed device gets a few plausible readings, and its first kDeviceBlockSize
            // bytes are copied right after the header.
            TDevice d{};
            d.rating_code = 100;
            d.voltage_1 = 230;
            d.load_percent_1 = 40;
            d.remaining_minutes = 30;
            std::memcpy(&a[kHeaderSize], &d, kDeviceBlockSize);
        } else if (code == kGetBrowseData) {
            a.assign(kBrowseAnswerLength, 0);
        } else {
            return;
        }
        put_le16(&a[0], code);
        put_le16(&a[2], device);
        put_le16(&a[14], kRrAnswer);
        Send(a, to);
    }

    asio::io_context io_;
    udp::socket socket_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::map<std::uint16_t, std::vector<Clock::time_point>> data_requests_;
};

// ---- NUT and HTTP clients

bool ReadUntil(tcp::socket& s, const std::string& end, std::string& got) {
    char buf[4096];
    while (got.find(end) == std::string::npos) {
        if (got.rfind("ERR ", 0) == 0 && got.find('\n') != std::string::npos) {
            return false; // such as DATA-STALE before the first poll
        }
        asio::error_code ec;
        const std::size_t n = s.read_some(asio::buffer(buf), ec);
        if (ec) {
            return ec == asio::error::eof && got.find(end) != std::string::npos;
        }
        got.append(buf, n);
    }
    return true;
}

// What upsc does for one unit: connect, LIST VAR, close.
bool UpscOnce(asio::io_context& io, Clock::duration& took) {
    // took covers connect, request, reply and close. When the connect fails it is left unchanged
    // and false is returned.
    const auto t0 = Clock::now();
    tcp::socket s(io);
    asio::error_code ec;
    s.connect({asio::ip::make_address("127.0.0.1"), kNutPort}, ec);
    if (ec) {
        return false;
    }
    s.set_option(tcp::no_delay(true));
    asio::write(s, asio::buffer(std::string("LIST VAR unit-1\n")), ec);
    std::string got;
    // Succeeds only when the write worked and the whole list up to its END line arrived.
    const bool ok = !ec && ReadUntil(s, "END LIST VAR unit-1\n", got);
    s.close(ec);
    took = Clock::now() - t0;
    return ok;
}

// Reads until the server closes the connection; the end-of-file error ends the loop. The scrape
// counts as good only with a 200 status line and the status-code metric somewhere in the body.
bool ScrapeOnce(asio::io_context& io, Clock::duration& took) {
    const auto t0 = Clock::now();
    tcp::socket s(io);
    asio::error_code ec;
    s.connect({asio::ip::make_address("127.0.0.1"), kMetricsPort}, ec);
    if (ec) {
        return false;
    }
    asio::write(s, asio::buffer(std::string("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")), ec);
    std::string got;
    char buf[8192];
    for (;;) {
        const std::size_t n = s.read_some(asio::buffer(buf), ec);
        if (ec) {
            break;
        }
        got.append(buf, n);
    }
    took = Clock::now() - t0;
    return got.rfind("HTTP/1.1 200", 0) == 0 &&
           got.find("quorvant_ups_status_code") != std::string::npos;
}

// One NUT client: its own connection, GET VAR once a second.
class Poller : public std::enable_shared_from_this<Poller> {
  public:
    // All pollers share one Samples and one missing counter. They run on the single clients
    // thread, so Samples needs no lock, while missing is atomic because main reads it.
    Poller(asio::io_context& io, Samples& samples, std::atomic<long>& missing)
        : socket_(io), timer_(io), samples_(samples), missing_(missing) {}
    bool Connect() {
        asio::error_code ec;
        socket_.connect({asio::ip::make_address("127.0.0.1"), kNutPort}, ec);
        if (!ec) {
            socket_.set_option(tcp::no_delay(true), ec);
        }
        return !ec;
    }
    void Start(Clock::time_point first, Clock::time_point end) {
        next_ = first;
        end_ = end;
        Arm();
    }

  private:
    // Stops scheduling once next_ reaches end_. The timer fires at absolute times, so a slow
    // answer does not push later asks back.
    void Arm() {
        if (next_ >= end_) {
            return;
        }
        timer_.expires_at(next_);
        // The handler holds a shared pointer, which keeps the Poller alive while it waits, even
        // after main's vector is the only other owner.
        timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
            if (!ec) {
                self->Ask();
            }
        });
    }
    void Ask() {
        sent_ = Clock::now();
        // next_ advances from the scheduled time, not from now. If one exchange takes longer than
        // a second, the next deadline has already passed and the timer fires at once.
        next_ += kPollInterval;
        // The size minus one leaves out the string's terminating NUL.
        asio::async_write(socket_, asio::buffer(kRequest, sizeof kRequest - 1),
                          [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                              if (ec) {
                                  self->missing_++;
                                  return;
                              }
                              self->Read();
                          });
    }
    void Read() {
        // async_read_until may read past the newline into input_. n counts up to and including the
        // newline, so only that line is compared and erased.
        asio::async_read_until(
            socket_, asio::dynamic_buffer(input_), '\n',
            [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                const bool ok = !ec && self->input_.compare(0, n, kAnswer) == 0 &&
                                Clock::now() - self->sent_ < kAnswerLimit;
                if (ok) {
                    self->samples_.Add(Clock::now() - self->sent_);
                } else {
                    self->missing_++;
                }
                // After a read error the poller does not rearm, so it sends no more asks. Those
                // asks show up only as the gap between expected and sampled answers.
                if (!ec) {
                    self->input_.erase(0, n);
                    self->Arm();
                }
            });
    }

    static constexpr char kRequest[] = "GET VAR unit-1 ups.status\n";
    static constexpr char kAnswer[] = "VAR unit-1 ups.status \"OL\"\n";
    tcp::socket socket_;
    asio::steady_timer timer_;
    Samples& samples_;
    std::atomic<long>& missing_;
    std::string input_;
    Clock::time_point sent_{}, next_{}, end_{};
};

pid_t StartBridge(unsigned short agent_port, int units, int clients) {
    // The bridge polls each unit once a second, which gaps are checked against. The connection
    // limit leaves 64 spare for the probe, the scrapes and the readiness exchanges.
    std::vector<std::string> args = {BRIDGE_BIN,
                                     "--agent",
                                     "127.0.0.1:" + std::to_string(agent_port),
                                     "--interval",
                                     "1",
                                     "--timeout",
                                     "500",
                                     "--listen",
                                     "127.0.0.1:" + std::to_string(kNutPort),
                                     "--metrics-listen",
                                     "127.0.0.1:" + std::to_string(kMetricsPort),
                                     "--max-connections",
                                     std::to_string(clients + 64)};
    for (int u = 1; u <= units; ++u) {
        args.push_back("--unit");
        // Each unit is given as "N=Unit N", numbered from 1.
        args.push_back(std::to_string(u) + "=Unit " + std::to_string(u));
    }
    const pid_t pid = fork();
    // In the child, argv points into the copied args. Its stdout is discarded, and it exits with
    // 127 if execv fails.
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::freopen("/dev/null", "w", stdout);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    // Options come in name–value pairs. A trailing name without a value is ignored, and a value
    // that is not a number becomes 0 through atoi.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (opt == "--clients") {
            o.clients = value;
        } else if (opt == "--scrapes-per-second") {
            o.scrapes_per_second = value;
        } else if (opt == "--seconds") {
            o.seconds = value;
        } else if (opt == "--units") {
            o.units = value;
        } else {
            std::fprintf(stderr, "unknown option %s\n", opt.c_str());
            return 2;
        }
    }
    const rlimit limit{kDescriptors, kDescriptors};
    setrlimit(RLIMIT_NOFILE, &limit); // the bridge inherits it

    Agent agent;
    const pid_t bridge = StartBridge(agent.Port(), o.units, o.clients);
    asio::io_context io;
    Clock::duration took{};
    const auto ready_by = Clock::now() + 20s;
    // Retries every 100 ms for up to 20 s. A failed exchange covers both a bridge that is not
    // listening yet and the ERR answer it gives before its first poll.
    while (!UpscOnce(io, took)) {
        if (Clock::now() > ready_by) {
            std::fprintf(stderr, "the bridge never served unit-1\n");
            kill(bridge, SIGTERM);
            return 1;
        }
        std::this_thread::sleep_for(100ms);
    }

    // Unloaded: the upsc-like exchange.
    Samples upsc;
    // Failed rounds are dropped, not counted, so n can be below kUpscRounds.
    for (int i = 0; i < kUpscRounds; ++i) {
        if (UpscOnce(io, took)) {
            upsc.Add(took);
        }
    }
    std::printf("upsc-like exchange (connect, LIST VAR, close), unloaded: %s\n",
                upsc.Text().c_str());

    // The real upsc, when installed: mostly its own start-up.
    if (std::system("command -v upsc >/dev/null 2>&1") == 0) {
        Samples real;
        const std::string command =
            "upsc unit-1@127.0.0.1:" + std::to_string(kNutPort) + " >/dev/null 2>&1";
        for (int i = 0; i < kRealUpscRounds; ++i) {
            const auto t0 = Clock::now();
            if (std::system(command.c_str()) == 0) {
                real.Add(Clock::now() - t0);
            }
        }
        std::printf("upsc unit-1 as a process, unloaded: %s\n", real.Text().c_str());
    }

    // Loaded.
    Samples nut, scrapes;
    std::atomic<long> missing{0};
    long scrape_failures = 0;
    std::vector<std::shared_ptr<Poller>> pollers;
    // Every client connects before any starts asking, so connection setup falls outside the
    // measured window.
    for (int c = 0; c < o.clients; ++c) {
        auto p = std::make_shared<Poller>(io, nut, missing);
        if (!p->Connect()) {
            std::fprintf(stderr, "client %d cannot connect\n", c);
            kill(bridge, SIGTERM);
            return 1;
        }
        pollers.push_back(p);
    }
    agent.Clear();
    const long cpu0 = proc::CpuTicks(bridge);
    // The 100 ms lead lets the scrape loop and the pollers start from the same instant.
    const auto start = Clock::now() + 100ms;
    const auto end = start + std::chrono::seconds(o.seconds);
    for (int c = 0; c < o.clients; ++c) {
        pollers[c]->Start(start + kPollInterval * c / o.clients, end);
    }
    // run returns once every poller has stopped rearming and its last read has completed.
    std::thread clients([&io] { io.run(); });
    asio::io_context scrape_io;
    // The interval in microseconds; for example, 10 scrapes a second gives 100000. The max keeps a
    // zero rate from dividing by zero.
    const auto scrape_every =
        std::chrono::microseconds(1000000 / std::max(1, o.scrapes_per_second));
    // A probe beside the scrapes: GET VAR on a connection of its own, read
    // at once, so that its latency holds no delay of the clients' thread.
    Samples probe;
    tcp::socket probe_socket(scrape_io);
    probe_socket.connect({asio::ip::make_address("127.0.0.1"), kNutPort});
    probe_socket.set_option(tcp::no_delay(true));
    // Scrapes and probes run on the main thread on an absolute schedule. When one round overruns,
    // the next starts at once.
    for (auto next = start; next < end; next += scrape_every) {
        std::this_thread::sleep_until(next);
        if (ScrapeOnce(scrape_io, took)) {
            scrapes.Add(took);
        } else {
            ++scrape_failures;
        }
        const auto t0 = Clock::now();
        asio::write(probe_socket, asio::buffer(std::string("GET VAR unit-1 ups.status\n")));
        std::string line;
        if (ReadUntil(probe_socket, "\n", line)) {
            probe.Add(Clock::now() - t0);
        }
    }
    clients.join();
    // The CPU ticks between the two readings cover the loaded window plus the clients' drain.
    const long cpu1 = proc::CpuTicks(bridge);
    const long descriptors = proc::OpenDescriptors(bridge);
    const long rss = proc::ResidentKib(bridge);

    // The polling schedule: gaps between device data requests of each unit.
    Samples gaps;
    std::size_t polls = 0;
    // Gaps are taken between consecutive requests of the same device only. The bridge's one-second
    // interval means a well-kept schedule gives gaps near 1000 ms.
    for (const auto& [device, times] : agent.DataRequests()) {
        polls += times.size();
        for (std::size_t i = 1; i < times.size(); ++i) {
            gaps.Add(times[i] - times[i - 1]);
        }
    }
    // Each poller should get one answer a second. For example, 1000 clients over 30 s expect 30000
    // answers, and any shortfall is reported as missing or late.
    const long expected = static_cast<long>(o.clients) * o.seconds;
    std::printf("%d NUT clients, GET VAR once a second each, %d s: %s; %ld of %ld answers "
                "missing or late\n",
                o.clients, o.seconds, nut.Text().c_str(),
                expected - static_cast<long>(nut.ms.size()), expected);
    std::printf("scrapes at %d/s alongside: %s; %ld failed\n", o.scrapes_per_second,
                scrapes.Text().c_str(), scrape_failures);
    std::printf("GET VAR probe alongside, on its own thread: %s\n", probe.Text().c_str());
    std::printf("agent polling (interval 1 s, %d units): %zu device data requests, "
                "gap %s\n",
                o.units, polls, gaps.Text().c_str());
    // Ticks divided by ticks per second, then by the run's seconds, as a percentage. For example,
    // 300 ticks at 100 per second over 30 s gives 10 %.
    std::printf("bridge: %.1f %% of one core, %ld descriptors, %ld KiB resident\n",
                100.0 * static_cast<double>(cpu1 - cpu0) /
                    static_cast<double>(sysconf(_SC_CLK_TCK)) / o.seconds,
                descriptors, rss);
    // waitpid reaps the bridge so it does not outlive the run as a zombie.
    kill(bridge, SIGTERM);
    int status = 0;
    waitpid(bridge, &status, 0);
    return 0;
}
