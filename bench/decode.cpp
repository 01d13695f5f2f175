// What one gateway data block costs the agent: analyze_datavorta on a
// KORAX block and on a VELDA block (GI, GN, RS, RE and RC frames), each
// built by the gateway simulator's encoder and handed over in a zeroed
// 256-byte receive buffer as the link does. The trace is off, as in the
// service. Single- and three-phase units; the condition alternates between
// on line and on battery so that the status computation takes both paths.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "../tools/gwsim/encoder.h"
#include "device/device.h"
#include "diag/trace.h"
#include "support/record.h"
#include "support/reset.h"

namespace {

constexpr int kSlot = 5;
constexpr std::size_t kReceiveSize = 256;

struct Receive {
    unsigned char bytes[kReceiveSize] = {};
    std::uint16_t length = 0;
};

Receive AsReceived(const std::vector<unsigned char>& block) {
    Receive r;
    r.length = static_cast<std::uint16_t>(std::min(block.size(), kReceiveSize));
    std::memcpy(r.bytes, block.data(), r.length);
    return r;
}

TDevice* AddUnit(std::uint8_t type) {
    support::ResetProcessState();
    return &support::AddStartupRecord(
        kSlot, {.name = "Bench " + std::to_string(kSlot), .device_type = type});
}

void Decode(benchmark::State& state, gwsim::Family family, std::uint8_t type) {
    TDevice* dev = AddUnit(type);
    gwsim::UnitState unit;
    unit.number = 1;
    unit.family = family;
    unit.phases = static_cast<unsigned>(state.range(0));
    Receive blocks[2];
    unit.condition = gwsim::Condition::Online;
    blocks[0] = AsReceived(gwsim::EncodeBlock(unit));
    unit.condition = gwsim::Condition::Battery;
    blocks[1] = AsReceived(gwsim::EncodeBlock(unit));

    // A block that does not decode into a status would measure nothing.
    analyze_datavorta(blocks[1].bytes, kSlot, dev, blocks[1].length);
    if (ready_status[kSlot] != 1 || dev->hdr_status_text[0] == '\0') {
        state.SkipWithError("the block did not decode");
        support::ResetProcessState();
        return;
    }
    std::size_t n = 0;
    for (auto _ : state) {
        const Receive& r = blocks[n++ & 1];
        analyze_datavorta(r.bytes, kSlot, dev, r.length);
        benchmark::DoNotOptimize(dev->hdr_status_code);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::to_string(blocks[0].length) + " bytes");
    support::ResetProcessState();
}

void BM_DecodeKorax(benchmark::State& state) {
    Decode(state, gwsim::Family::Korax, kTypeKorax);
}
BENCHMARK(BM_DecodeKorax)->ArgName("phases")->Arg(1)->Arg(3);

void BM_DecodeVelda(benchmark::State& state) {
    Decode(state, gwsim::Family::Velda, kTypeVelda);
}
BENCHMARK(BM_DecodeVelda)->ArgName("phases")->Arg(1)->Arg(3);

} // namespace
