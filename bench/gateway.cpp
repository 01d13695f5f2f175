// The gateway link on loopback: identification-to-reply latency and
// exchanges per second with 1, 64 and 1,024 gateway connections at once.
//
// Every connection sends an identification and waits for the reply byte;
// one iteration is one such exchange on every connection, all in flight
// together. The unit's poll interval is long, so every reply is 0x29 and
// the connections stay in the identification step.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "device/device.h"
#include "diag/trace.h"
#include "gateway/connection.h"
#include "gateway/link.h"
#include "gateway/listener.h"
#include "gateway/supervision.h"
#include "support/record.h"
#include "support/reset.h"

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kUnitNumber = 12;
constexpr std::uint16_t kLongPoll = 3600;
// An identification is the unit number's digits followed by 0x28; these digits name kUnitNumber,
// the unit StartLink configures.
const unsigned char kIdent[] = {'1', '2', 0x28};

// Set once by StartLink before any benchmark runs, then read by every case to connect.
unsigned short g_port = 0;

bool StartLink() {
    support::ResetProcessState();
    support::AddStartupRecord(0, {.name = "Bench",
                                  .device_number = kUnitNumber,
                                  .device_type = kTypeKorax,
                                  .poll_interval = kLongPoll});
    // Cleared before the port is opened; the port actually listened on is read back from
    // VortaListenPort afterwards.
    g_nVortaPort = 0;
    if (open_vorta_port() != 0 || StartAcceptThread() != 0)
        return false;
    g_port = VortaListenPort();
    return g_port != 0;
}

// Polls the link's client count every 2 ms until it equals count. After 20 s it returns without
// reporting anything, and the case runs with whatever clients are present.
void WaitForClients(std::size_t count) {
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (ClientListSize() != count && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

struct Gateway {
    explicit Gateway(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    unsigned char reply = 0;
    Clock::time_point sent;
};

void BM_IdentificationReply(benchmark::State& state) {
    const auto connections = static_cast<std::size_t>(state.range(0));
    asio::io_context io;
    std::vector<std::unique_ptr<Gateway>> gateways;
    for (std::size_t i = 0; i < connections; i++) {
        gateways.push_back(std::make_unique<Gateway>(io));
        gateways.back()->socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), g_port));
        gateways.back()->socket.set_option(tcp::no_delay(true));
    }
    WaitForClients(connections);

    std::vector<double> latencies;
    latencies.reserve(connections * 1024);
    std::size_t failures = 0;
    for (auto _ : state) {
        std::size_t pending = connections;
        for (auto& gateway : gateways) {
            Gateway* g = gateway.get();
            g->sent = Clock::now();
            // Write errors are ignored here because a broken connection also fails the read below,
            // which counts the failure.
            asio::async_write(g->socket, asio::buffer(kIdent),
                              [](const asio::error_code&, std::size_t) {});
            g->socket.async_read_some(
                asio::buffer(&g->reply, 1),
                [g, &pending, &latencies, &failures](const asio::error_code& ec, std::size_t n) {
                    // A failed or wrong reply is still timed and pushed, so the percentiles
                    // include failures.
                    if (ec || n != 1 || g->reply != 0x29)
                        failures++;
                    latencies.push_back(
                        std::chrono::duration<double, std::micro>(Clock::now() - g->sent).count());
                    pending--;
                });
        }
        // run() returns once it runs out of work and leaves the context stopped, so restart is
        // needed before the next iteration can run.
        io.restart();
        io.run();
        benchmark::DoNotOptimize(pending);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * connections));
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        // The percentile is an index into the sorted vector. For example, with 200 samples p50 is
        // element 100 and p99 is element 198.
        state.counters["p50_us"] = latencies[latencies.size() / 2];
        state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    }
    state.counters["failures"] = static_cast<double>(failures);

    for (auto& gateway : gateways)
        gateway->socket.close();
    // Waits for the link to drop the closed clients, so the next case starts from an empty client
    // list.
    WaitForClients(0);
}

BENCHMARK(BM_IdentificationReply)
    ->Arg(1)
    ->Arg(64)
    ->Arg(1024)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The link is started once for the whole process, and every registered case shares it and its
    // listening port.
    if (!StartLink()) {
        std::fprintf(stderr, "the gateway link did not start\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    support::ResetProcessState();
    return 0;
}
