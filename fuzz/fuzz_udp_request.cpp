// One agent datagram through the request path that follows the receive:
// header conversion, the acceptance rules, the request handlers and the
// finishing of the answer.
//
// After each datagram: an answer is due exactly when the request names a
// ready gateway unit, it has the length of its kind, its header echoes the
// request, bytes no handler writes are zero, and no device record changed.
// The datagram's length modulo 5 sets the communication trace level: the
// trace and the dumps are built but written nowhere. A browse request sends
// its records from a real socket to a loopback port where nobody listens.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "agent/packet.h"
#include "agent/server.h"
#include "config/ini.h"
#include "device/device.h"
#include "diag/trace.h"
#include "fuzz_check.h"
#include "support/reset.h"

namespace {

struct Unit {
    int slot;
    std::uint16_t number;
    std::uint8_t connection;
    bool ready;
    const char* name;
};

// Slot 3's texts fill their fields (no terminator); slot 6 is not ready;
// slot 8 is on a serial line, listed by a browse but never asked for; slot
// 10 repeats slot 0's number.
constexpr Unit kUnits[] = {
    {0, 12, kConnectionGateway, true, "UPS-zero"},
    {3, 7, kConnectionGateway, true, "NAME-FILLS-20-BYTES!"},
    {6, 9, kConnectionGateway, false, "not-ready"},
    {8, 5, 1, true, "serial-line"},
    {10, 12, kConnectionGateway, true, "duplicate"},
    {31, 65534, kConnectionGateway, true, "last-slot"},
};
constexpr std::uint16_t kPassword = 4242;
constexpr int kTraceLevels = 5;

TDevice g_before[kMaxDevices];
plat::Socket g_socket = 0;

void FillText(char* field, std::size_t width, const char* text) {
    std::memset(field, 0, width);
    std::memcpy(field, text, strnlen(text, width));
}

void Setup() {
    support::ResetProcessState();
    INI.System.PasswordProtection = kPassword;
    FillText(local_ipaddr, sizeof local_ipaddr, "192.168.100.200");
    plat::SocketLibInfo info;
    FUZZ_CHECK(plat::SocketLibStart(info));
    g_socket = plat::UdpCreate();
    FUZZ_CHECK(g_socket != 0 && plat::UdpBind(g_socket, 0) == 0);
    from_receive.addr = 0x0100007F; // 127.0.0.1, network byte order
    from_receive.port = 0x0900;     // port 9, network byte order
    for (const Unit& unit : kUnits) {
        auto* record = static_cast<TDevice*>(SHmalloc(sizeof(TDevice), 1, unit.slot));
        // A data block no decoder would make: every byte is its offset's.
        auto* bytes = reinterpret_cast<unsigned char*>(record);
        for (std::size_t i = 0; i < kDeviceBlockSize; ++i)
            bytes[i] = static_cast<unsigned char>(i * 7 + unit.slot);
        FillText(record->name, sizeof record->name, unit.name);
        FillText(record->ip_address, sizeof record->ip_address, "10.20.30.40-ABCDEFGHI");
        std::memcpy(record->model_code, "MODEL-0123456789-XYZ", sizeof record->model_code);
        std::memcpy(record->serial, "SN00112233445566", sizeof record->serial);
        std::memset(record->condition_text, 'C', sizeof record->condition_text);
        std::memset(record->status_text, 'S', sizeof record->status_text);
        record->device_number = unit.number;
        record->connection = unit.connection;
        record->device_type = unit.slot % 2 == 0 ? kTypeKorax : kTypeVelda;
        record->status_code = 3;
        record->summary_bits = 0x5A;
        SM_DEV[unit.slot] = record;
        ready_status[unit.slot] = unit.ready ? 1 : 0;
        g_before[unit.slot] = *record;
    }
}

int AnswerLengthFor(std::uint16_t code) {
    switch (code) {
    case kGetIdentif:
        return kIdentAnswerLength;
    case kGetStatus:
        return kStatusAnswerLength;
    case kGetDevData:
        return kDevDataAnswerLength;
    case kGetBrowseData:
        return kBrowseAnswerLength;
    default:
        return kErrorAnswerLength;
    }
}

bool AllZero(const unsigned char* bytes, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i <= last; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The request as the client sent it, its missing header bytes zero.
    unsigned char request[kHeaderSize] = {};
    std::memcpy(request, data, size < kHeaderSize ? size : kHeaderSize);
    const std::uint16_t ident = get_le16(request);
    const std::uint16_t dev = get_le16(request + 2);
    const std::uint16_t rr = get_le16(request + 14);
    const int slot = FindGatewaySlot(dev);
    const bool acceptable = size > 0 && size <= kPacketBufferSize && rr == kRrRequest &&
                            dev != kDevNone && slot >= 0 && ready_status[slot] != 0;

    const auto level = static_cast<std::uint8_t>(size % kTraceLevels);
    k_monitor1 = level;
    k_monitor = level;
    out_length = 0;
    const int due = udp_handle_request(data, static_cast<int>(size), g_socket);
    FUZZ_CHECK(due == (acceptable ? 1 : 0));

    for (const Unit& unit : kUnits)
        FUZZ_CHECK(std::memcmp(SM_DEV[unit.slot], &g_before[unit.slot], sizeof(TDevice)) == 0);
    if (due == 0)
        return 0;

    // The answer, as it goes on the wire.
    FUZZ_CHECK(out_length == AnswerLengthFor(ident));
    const unsigned char* answer = out_packet;
    const bool known = AnswerLengthFor(ident) != kErrorAnswerLength;
    FUZZ_CHECK(get_le16(answer) == (known ? ident : kErrorAnswer));
    FUZZ_CHECK(get_le16(answer + 2) == dev);
    FUZZ_CHECK(get_le16(answer + 4) == 0);
    FUZZ_CHECK(get_le16(answer + 6) == 1);
    FUZZ_CHECK(get_le32(answer + 8) == static_cast<std::uint32_t>(out_length) - kHeaderSize);
    FUZZ_CHECK(get_le16(answer + 12) == kPassword);
    FUZZ_CHECK(get_le16(answer + 14) == kRrAnswer);
    switch (out_length) {
    case kIdentAnswerLength:
        FUZZ_CHECK(std::memcmp(answer + 16, SM_DEV[slot]->name, sizeof(TDevice::name)) == 0);
        FUZZ_CHECK(AllZero(answer, 109, 122));
        break;
    case kStatusAnswerLength:
        FUZZ_CHECK(answer[17] == SM_DEV[slot]->summary_bits);
        FUZZ_CHECK(AllZero(answer, 81, 96));
        break;
    case kDevDataAnswerLength:
        FUZZ_CHECK(std::memcmp(answer + kHeaderSize, SM_DEV[slot], kDeviceBlockSize) == 0);
        break;
    case kBrowseAnswerLength:
        // The last configured slot's record, numbered slot + 1.
        FUZZ_CHECK(get_le16(answer + kHeaderSize + 162) == 32);
        FUZZ_CHECK(answer[kBrowsePasswordByte] == (kPassword & 0xFF));
        break;
    case kErrorAnswerLength:
        FUZZ_CHECK(answer[16] == (ident & 0xFF) && answer[17] == kErrorUnknownRequest &&
                   answer[18] == 0);
        break;
    default:
        FUZZ_CHECK(!"an answer of no known length");
    }
    return 0;
}
