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
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

#include "decode_case.h"
#include "gateway_case.h"
#include "load/load_util.h"
#include "options.h"
#include "processes.h"
#include "report.h"
#include "status_case.h"

namespace bench {

namespace {

using namespace std::chrono_literals;

constexpr auto kIdleSettle = 1s;
constexpr auto kSettle = 200ms; // between runs: the server closes the last connections
constexpr auto kProbeLimit = 600ms;
constexpr unsigned kWatchdogS = 900;
constexpr long kDescriptorLimit = 8192;

} // namespace

// The children die with the runner (they are told to by the kernel).
extern "C" void OnFatalSignal(int signo) {
    const char text[] = "bench_table: interrupted, children killed\n";
    (void)!write(STDERR_FILENO, text, sizeof text - 1);
    _exit(128 + signo);
}

int RunAll(const Options& o) {
    Results r;
    r.idle_seconds = o.idle_seconds;

    // Port 799 belongs to whoever runs integration tests on this machine.
    if (!WaitForFreePorts(o.port_wait_s))
        return 2;

    RemoveStaleDataFolders();
    const std::unique_ptr<support::TempFolder> root = MakeDataFolder();

    std::printf("Starting the agent (%s) with %d configured units ...\n", o.agent.c_str(), kUnits);
    std::fflush(stdout);
    const std::unique_ptr<itest::Process> agent = StartAgent(o, *root, r.startup_ms);
    if (!agent)
        return 2;

    std::printf("Idle for %d s ...\n", o.idle_seconds);
    std::fflush(stdout);
    // The start-up's last steps (the Timer thread's end) are not idle time.
    std::this_thread::sleep_for(kIdleSettle);
    const long ticks_before = proc::CpuTicks(agent->pid());
    const auto idle_start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(o.idle_seconds));
    const long ticks = proc::CpuTicks(agent->pid()) - ticks_before;
    const double idle_wall = std::chrono::duration<double>(Clock::now() - idle_start).count();
    r.idle_cpu_percent =
        100.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / idle_wall;
    r.idle_rss_kib = proc::ResidentKib(agent->pid());

    std::printf("Status requests over UDP ...\n");
    std::fflush(stdout);
    bool ready = false;
    for (int attempt = 0; attempt < 10 && !ready; attempt++)
        ready = load::GatewayExchange(1) == kAskData && load::StatusAnswered(1, kProbeLimit);
    if (!ready)
        r.problems.push_back("unit 1 never became ready");
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> phase_ms(0, kUdpPassMs);
    const int at_once[2] = {1, kUdpMaxAtOnce};
    for (int i = 0; i < 2 && ready; i++) {
        for (int round = 0; round < o.udp_rounds; round++) {
            // A random phase against the agent's pass.
            std::this_thread::sleep_for(std::chrono::milliseconds(phase_ms(random)));
            StatusRound(at_once[i], 1, std::chrono::milliseconds(4 * kUdpPassMs), r.udp[i]);
        }
    }

    unsigned short baseline_port = 0;
    const std::unique_ptr<itest::Process> baseline = StartBaseline(o, baseline_port);
    if (!baseline) {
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
                row.agent.Merge(RunGatewayLoad(load::kGatewayPort, agent->pid(), c.kind,
                                               c.agent_reply, connections, o.warmup, o.seconds));
                std::this_thread::sleep_for(kSettle);
                row.baseline.Merge(RunGatewayLoad(baseline_port, baseline->pid(), c.kind, kAskData,
                                                  connections, o.warmup, o.seconds));
                std::this_thread::sleep_for(kSettle);
            }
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
    r.loaded_rss_kib = proc::ResidentKib(agent->pid());
    // The blocks were decoded: a KORAX and a VELDA unit answer.
    if (!load::StatusAnswered(1, kProbeLimit) || !load::StatusAnswered(2, kProbeLimit))
        r.problems.push_back("units 1 and 2 do not answer after the load");

    if (StopChild(*baseline, SIGTERM) != 0)
        r.problems.push_back("the baseline server did not end cleanly");
    r.agent_exit = StopChild(*agent, o.mode == "service" ? SIGTERM : SIGINT);
    if (r.agent_exit != 0)
        r.problems.push_back("the agent ended with " + std::to_string(r.agent_exit));

    std::printf("Decoding benchmark ...\n");
    std::fflush(stdout);
    r.decode_ns = RunDecodeBench(o.decode, o.decode_min_time, o.decode_repetitions);
    for (const char* family : {"BM_DecodeKorax", "BM_DecodeVelda"}) {
        const bool found = std::any_of(r.decode_ns.begin(), r.decode_ns.end(), [&](const auto& e) {
            return e.first.rfind(family, 0) == 0;
        });
        if (!found)
            r.problems.push_back(std::string("no result of ") + family);
    }

    PrintTable(o, r);
    for (int i = 0; i < 2; i++) {
        if (r.udp[i].failed != 0 || r.udp[i].completed == 0)
            r.problems.push_back("status requests unanswered");
    }
    if (r.rows.size() != 2 * o.sizes.size())
        r.problems.push_back("rows missing");
    std::printf("\n");
    for (const auto& p : r.problems)
        std::printf("PROBLEM: %s\n", p.c_str());
    std::printf("%s\n", r.problems.empty() ? "All rows measured; every exchange answered."
                                           : "The run is incomplete.");
    return r.problems.empty() ? 0 : 1;
}

} // namespace bench

int main(int argc, char** argv) {
    bench::Options options;
    if (!bench::ParseOptions(argc, argv, options)) {
        bench::Usage();
        return 2;
    }
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGALRM})
        std::signal(signo, bench::OnFatalSignal);
    std::signal(SIGPIPE, SIG_IGN);
    // Bounded whatever happens.
    alarm(bench::kWatchdogS);
    load::RaiseDescriptorLimit(bench::kDescriptorLimit);
    return bench::RunAll(options);
}
