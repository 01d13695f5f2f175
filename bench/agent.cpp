// The agent's answers: what building each costs, and how long a client
// waits for one or six answers handled in one polling pass (the wait for the
// 250 ms tick itself is not included).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "agent/packet.h"
#include "agent/server.h"
#include "config/ini.h"
#include "device/device.h"
#include "diag/trace.h"
#include "support/loopback.h"
#include "support/record.h"
#include "support/reset.h"

namespace {

// Every request asks about this device number; SetUpTable gives it only to slot 7 and gives the
// other slots 100 + slot, so a lookup has to pass seven non-matching slots before it finds the
// unit.
constexpr std::uint16_t kNumber = 7;
constexpr unsigned short kFirstPort = 47500;

using support::Loopback;

// Builds a header-only request: the header is zeroed, then the code goes in bytes 0-1 and kNumber
// in bytes 2-3, both little-endian.
void Request(unsigned char* out, std::uint16_t code) {
    std::memset(out, 0, kHeaderSize);
    put_le16(out, code);
    put_le16(out + 2, kNumber);
}

// Eight configured units, the one asked about in the last slot searched.
void SetUpTable() {
    support::ResetProcessState();
    for (int slot = 0; slot < kMaxDevices; ++slot) {
        // Every slot gets a TDevice-sized allocation before any record is added, so the lookup can
        // read all kMaxDevices slots, not only the eight configured ones.
        SM_DEV[slot] = static_cast<TDevice*>(SHmalloc(sizeof(TDevice), 1, 0));
    }
    for (int slot = 0; slot < 8; ++slot) {
        support::AddStartupRecord(
            slot, {.name = "UPS " + std::to_string(slot),
                   .device_number = static_cast<std::uint16_t>(slot == 7 ? kNumber : 100 + slot),
                   .model_code = "KORAX1234567"});
        // Each configured slot is marked ready with 1, the same value decode.cpp checks after a
        // decode.
        ready_status[slot].store(1);
    }
}

void BM_BuildAnswer(benchmark::State& state) {
    SetUpTable();
    const auto code = static_cast<std::uint16_t>(state.range(0));
    for (auto _ : state) {
        // The request is written inside the timed loop, so its small cost is part of every
        // measured build.
        Request(in_packet, code);
        const int built = udp_agent_parse(in_packet, kHeaderSize, out_packet, &out_length, 0, 0);
        benchmark::DoNotOptimize(built);
        benchmark::DoNotOptimize(out_packet);
    }
    // The label uses the length from the last build of the run, which is the same for every
    // iteration of one code.
    state.SetLabel(std::to_string(out_length) + " bytes");
    support::ResetProcessState();
}
BENCHMARK(BM_BuildAnswer)
    ->ArgName("code")
    ->Arg(kGetIdentif)
    ->Arg(kGetStatus)
    ->Arg(kGetDevData)
    ->Arg(99);

// From the requests' send to the last answer's arrival, with the agent's
// pass run at once.
void BM_PassLatency(benchmark::State& state) {
    SetUpTable();
    plat::SocketLibInfo info;
    plat::SocketLibStart(info);
    plat::Socket agent = 0;
    unsigned short port = kFirstPort;
    // Tries up to 100 ports from kFirstPort. The for statement increments once more after the port
    // that opened. For example, if 47500 opens, port ends at 47501, and the decrement below brings
    // it back to 47500.
    for (; agent == 0 && port < kFirstPort + 100; ++port) {
        agent = udp_open(0, port);
    }
    --port;
    pasive_udp_socket.store(agent);
    const plat::Socket client = plat::UdpCreate();
    plat::UdpBind(client, 0);
    const int requests = static_cast<int>(state.range(0));
    unsigned char request[kHeaderSize];
    Request(request, static_cast<std::uint16_t>(state.range(1)));
    unsigned char answer[kPacketBufferSize];
    // All requests are sent before NetworkComm runs, so one pass finds every datagram already
    // queued.
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < requests; ++i) {
            plat::UdpSend(client, request, sizeof request, Loopback(port));
        }
        // One call handles the queued requests at once instead of waiting for the 250 ms tick, so
        // the measured time is the pass itself plus the loopback transfer.
        NetworkComm();
        for (int received = 0; received < requests;) {
            plat::Ipv4Peer from;
            if (plat::UdpReceive(client, answer, sizeof answer, from) > 0) {
                ++received;
            }
        }
        // Manual time is used because the benchmark is registered with UseManualTime; only the
        // span from the first send to the last answer counts.
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    plat::SocketClose(client);
    support::ResetProcessState();
}
BENCHMARK(BM_PassLatency)
    ->ArgNames({"requests", "code"})
    ->Args({1, kGetStatus})
    ->Args({6, kGetStatus})
    ->Args({1, kGetDevData})
    ->Args({6, kGetDevData})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
