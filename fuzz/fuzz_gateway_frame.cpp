// One gateway frame through the VORTA exchange, as a worker hands it over
// after a receive.
//
// Input: the first byte chooses the units' family (bits 0-1: KORAX, VELDA,
// VELDA "3", unrecognised), what the connection said before (bits 2-3:
// nothing, the identification of slot 0's unit, of slot 2's unit, or a
// matched identification followed by one that matches nothing), whether
// the units' data are current (bit 4) and the communication trace level
// (bits 5-7, modulo 5; the trace is built but written nowhere). The rest is
// the frame, cut to one receive and zero-padded as the link delivers it.
//
// After each frame: only the connection's slot may change, in its record's
// data block and status fields and in its own per-slot state; an
// identification writes no record at all.
#include <asio.hpp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "device/device.h"
#include "diag/trace.h"
#include "fuzz_check.h"
#include "gateway/exchange.h"
#include "gateway/listener.h"
#include "support/record.h"
#include "support/reset.h"

namespace {

constexpr std::int64_t kFuzzNow = 1'000'000;
std::int64_t FuzzClock() {
    return kFuzzNow;
}

struct Unit {
    int slot;
    std::uint16_t number;
    const char* ip_address;
    std::uint16_t poll_interval;
    std::uint8_t connection;
};

// The peer speaks for slot 2 by its address; slot 4 names another gateway,
// slot 5 repeats slot 0's number, slot 9's address matches no peer and
// slot 11 is a unit on a serial line.
constexpr const char* kPeer = "10.0.0.5";
constexpr Unit kUnits[] = {
    {0, 12, "", 0, kConnectionGateway},           {2, 7, "10.0.0.5", 60, kConnectionGateway},
    {4, 7, "10.0.0.9", 0, kConnectionGateway},    {5, 12, "", 0, kConnectionGateway},
    {9, 300, "gateway-b", 0, kConnectionGateway}, {11, 5, "", 0, 1},
};
constexpr std::uint8_t kFamilies[] = {kTypeKorax, kTypeVelda, kTypeVelda3, kTypeInvalid};
constexpr int kTraceLevels = 5;

asio::io_context* g_io;
CClientContext* g_connection;
TDevice g_before[kMaxDevices];
std::int32_t g_ready_before[kMaxDevices];
std::int64_t g_lastconn_before[kMaxDevices];
std::int64_t g_firstconn_before[kMaxDevices];

void Setup() {
    support::ResetProcessState();
    link_clock = FuzzClock;
    for (const Unit& unit : kUnits)
        SM_DEV[unit.slot] = static_cast<TDevice*>(SHmalloc(sizeof(TDevice), 1, unit.slot));
    g_io = new asio::io_context;
    g_connection = new CClientContext(*g_io);
    g_connection->m_PeerAddr = asio::ip::tcp::endpoint(asio::ip::make_address_v4(kPeer), 3000);
    std::snprintf(g_connection->m_szPeerName, sizeof g_connection->m_szPeerName, "%s", kPeer);
}

// Every unit back to its configured state, for the family and readiness chosen.
void ResetUnits(std::uint8_t family, bool ready) {
    for (int slot = 0; slot < kMaxDevices; ++slot) {
        ready_status[slot] = 0;
        timer_lastconn[slot] = 0;
        timer_firstconn[slot] = 0;
    }
    for (const Unit& unit : kUnits) {
        // Model code and serial fill their fields: no terminator.
        support::FillStartupRecord(*SM_DEV[unit.slot], {.name = "UPS" + std::to_string(unit.slot),
                                                        .device_number = unit.number,
                                                        .device_type = family,
                                                        .connection = unit.connection,
                                                        .ip_address = unit.ip_address,
                                                        .model_code = "MODEL-0123456789-XYZ",
                                                        .serial = "SN00112233445566",
                                                        .link_timeout = 30,
                                                        .poll_interval = unit.poll_interval});
        ready_status[unit.slot] = ready ? 1 : 0;
    }
}

int Say(const char* text) {
    return vorta_receive(g_connection, reinterpret_cast<const unsigned char*>(text),
                         static_cast<int>(std::strlen(text)), 0);
}

void ResetConnection(unsigned history) {
    g_connection->m_nDeviceSlot = kNoSlot;
    g_connection->m_nExchangeState = kExchangeIdle;
    g_connection->m_bWatchClose = false;
    switch (history) {
    case 1:
        Say("12(");
        FUZZ_CHECK(g_connection->m_nDeviceSlot == 0);
        break;
    case 2:
        Say("7(");
        FUZZ_CHECK(g_connection->m_nDeviceSlot == 2);
        break;
    case 3:
        Say("12(");
        Say("13(");
        FUZZ_CHECK(g_connection->m_nDeviceSlot == kNoSlot);
        break;
    default:
        break;
    }
}

void Snapshot() {
    for (const Unit& unit : kUnits)
        g_before[unit.slot] = *SM_DEV[unit.slot];
    for (int slot = 0; slot < kMaxDevices; ++slot) {
        g_ready_before[slot] = ready_status[slot];
        g_lastconn_before[slot] = timer_lastconn[slot];
        g_firstconn_before[slot] = timer_firstconn[slot];
    }
}

bool RecordUnchanged(int slot) {
    return std::memcmp(SM_DEV[slot], &g_before[slot], sizeof(TDevice)) == 0;
}

// The fields that come from the configuration; decoding never writes them.
bool IdentityUnchanged(int slot) {
    const TDevice& now = *SM_DEV[slot];
    const TDevice& was = g_before[slot];
    return std::memcmp(now.name, was.name, sizeof now.name) == 0 && now.address == was.address &&
           std::memcmp(now.ip_address, was.ip_address, sizeof now.ip_address) == 0 &&
           now.device_type == was.device_type && now.connection == was.connection &&
           std::memcmp(now.serial, was.serial, sizeof now.serial) == 0 &&
           now.device_number == was.device_number && now.link_timeout == was.link_timeout &&
           now.poll_interval == was.poll_interval &&
           std::memcmp(now.model_code, was.model_code, sizeof now.model_code) == 0;
}

void CheckIdentification() {
    const int slot = g_connection->m_nDeviceSlot;
    FUZZ_CHECK(slot == kNoSlot || (slot >= 0 && slot < kMaxDevices));
    for (const Unit& unit : kUnits)
        FUZZ_CHECK(RecordUnchanged(unit.slot));
    if (slot != kNoSlot) {
        // The lowest admitted gateway unit of its number.
        const TDevice* record = SM_DEV[slot];
        FUZZ_CHECK(record != nullptr && record->connection == kConnectionGateway);
        bool known = false;
        FUZZ_CHECK(FindAdmittedGatewaySlot(record->device_number,
                                           g_connection->m_PeerAddr.address().to_v4().to_uint(),
                                           &known) == slot);
        FUZZ_CHECK(timer_lastconn[slot] == kFuzzNow);
    }
    for (int other = 0; other < kMaxDevices; ++other) {
        FUZZ_CHECK(ready_status[other] == g_ready_before[other]);
        if (other == slot)
            continue;
        FUZZ_CHECK(timer_lastconn[other] == g_lastconn_before[other]);
        FUZZ_CHECK(timer_firstconn[other] == g_firstconn_before[other]);
    }
    const unsigned char reply = vorta_reply(g_connection);
    FUZZ_CHECK(reply == kVortaMark || reply == kVortaNoData);
    FUZZ_CHECK(slot != kNoSlot || reply == kVortaNoData);
    for (int other = 0; other < kMaxDevices; ++other)
        FUZZ_CHECK(other == slot || timer_firstconn[other] == g_firstconn_before[other]);
}

void CheckDataFrame(int slot, int length) {
    FUZZ_CHECK(g_connection->m_nDeviceSlot == slot);
    for (const Unit& unit : kUnits) {
        if (unit.slot != slot)
            FUZZ_CHECK(RecordUnchanged(unit.slot));
    }
    for (int other = 0; other < kMaxDevices; ++other) {
        FUZZ_CHECK(timer_lastconn[other] == g_lastconn_before[other]);
        FUZZ_CHECK(timer_firstconn[other] == g_firstconn_before[other]);
        if (other != slot)
            FUZZ_CHECK(ready_status[other] == g_ready_before[other]);
    }
    if (slot == kNoSlot)
        return;
    FUZZ_CHECK(IdentityUnchanged(slot));
    FUZZ_CHECK(ready_status[slot] == (length <= kVortaShortFrame ? 0 : 1));
    if (length <= kVortaShortFrame)
        FUZZ_CHECK(RecordUnchanged(slot));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::uint8_t choice = data[0];
    const auto level = static_cast<std::uint8_t>((choice >> 5) % kTraceLevels);
    k_monitor1 = level;
    k_monitor = level;
    ResetUnits(kFamilies[choice & 0x03], (choice & 0x10) != 0);
    ResetConnection((choice >> 2) & 0x03);

    // What one receive delivers: at most a buffer's worth, the rest zero.
    unsigned char frame[kClientBufferSize] = {};
    std::size_t count = size - 1;
    if (count > sizeof frame)
        count = sizeof frame;
    std::memcpy(frame, data + 1, count);
    const int length = static_cast<int>(count);

    Snapshot();
    const int slot_before = g_connection->m_nDeviceSlot;
    const int result = vorta_receive(g_connection, frame, length, 0);
    if (frame[length - 1] == kVortaMark) {
        FUZZ_CHECK(result == kFrameIdent);
        CheckIdentification();
    } else {
        FUZZ_CHECK(result == kFrameData);
        CheckDataFrame(slot_before, length);
    }
    return 0;
}
