// The agent's request handlers: each answer is built from one device
// record, read under the record's lock so that it is a consistent snapshot.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "agent/answers.h"
#include "agent/packet.h"
#include "agent/server.h"
#include "config/ini.h"
#include "device/device.h"
#include "diag/comm_trace.h"
#include "diag/trace.h"

namespace {

// The device record's fields fit the answer fields they are copied into.
static_assert(sizeof(TDevice::name) == kIdentNameWidth);
static_assert(sizeof(TDevice::ip_address) == kIdentIpAddressWidth);
static_assert(sizeof(TDevice::model_code) == kIdentModelCodeWidth);
static_assert(sizeof(TDevice::reserved_202) == kIdentReservedBlockSize);
static_assert(sizeof(TDevice::status_text) == kStatusTextWidth);
static_assert(sizeof(TDevice::condition_text) == kStatusConditionWidth);
static_assert(sizeof(TDevice::name) == kBrowseNameWidth);
static_assert(sizeof(TDevice::serial) == kBrowseSerialWidth);
static_assert(sizeof(TDevice::model_code) == kBrowseModelCodeWidth);
static_assert(sizeof(TDevice::condition_text) == kBrowseConditionWidth);
static_assert(sizeof(TDevice::status_text) == kBrowseStatusTextWidth);

// Every answer is built on a cleared buffer: bytes an answer does not write
// go out as zero, never as left-overs of an earlier answer.
constexpr std::size_t kLargestAnswer = kDevDataAnswerLength;

// Copies all N bytes of the fixed field, including the terminator and anything after it, unlike
// CopyText.
template <std::size_t N> void CopyField(unsigned char* dst, const char (&src)[N]) {
    std::memcpy(dst, src, N);
}

// A text copied as a string, bounded by its field; the rest stays zero.
void CopyText(unsigned char* dst, const char* src, std::size_t width) {
    // strnlen stops at the width, so a text that fills its whole field without a terminator is
    // copied only up to the field's end; the bytes after a shorter text stay as the cleared buffer
    // left them.
    std::memcpy(dst, src, strnlen(src, width));
}

// The slot named by a resolved request (Dev = slot + 1), or -1.
int ResolvedSlot(const unsigned char* in) {
    // udp_agent_parse has rewritten Dev to slot + 1, so Dev 3 gives slot 2, and Dev 0 gives -1,
    // which is refused.
    const int slot = static_cast<int>(reinterpret_cast<const DataNet*>(in)->Dev) - 1;
    if (slot < 0 || slot >= kMaxDevices || SM_DEV[slot] == nullptr) {
        return -1;
    }
    return slot;
}

void FillBrowseRecord(unsigned char* record, int slot, const TDevice& dev) {
    // The same record area is reused for every device in a browse, so it is cleared first;
    // otherwise a shorter text would keep the tail of the previous device's text.
    std::memset(record, 0, kBrowseRecordSize);
    CopyText(record + kBrowseLocalIp, local_ipaddr, kBrowseLocalIpWidth);
    CopyText(record + kBrowseName, dev.name, sizeof dev.name);
    record[kBrowseDeviceType] = dev.device_type;
    record[kBrowseConnection] = dev.connection;
    CopyText(record + kBrowseSerial, dev.serial, sizeof dev.serial);
    // Numbered from 1, the same way Dev is in resolved requests.
    put_le16(record + kBrowseSlot, static_cast<std::uint16_t>(slot + 1));
    CopyText(record + kBrowseModelCode, dev.model_code, sizeof dev.model_code);
    CopyText(record + kBrowseCondition, dev.condition_text, sizeof dev.condition_text);
    CopyText(record + kBrowseStatusText, dev.status_text, sizeof dev.status_text);
    // Only the low byte of the password number fits in the record, so 0x0102 is carried as 0x02.
    record[kBrowsePasswordOffset] =
        static_cast<unsigned char>(INI.System.PasswordProtection & 0xFF);
}

void ReportUnknownRequest() {
    char text[256];
    plat::SystemErrorText(plat::LastSystemError(), text, sizeof text);
    std::fprintf(stderr, " Unknow UDP request.: %s\n", text);
}

} // namespace

void GetIdentif(unsigned char* in, int in_len, unsigned char* out, int* out_len) {
    (void)in_len;
    const int slot = ResolvedSlot(in);
    // On an unresolved slot nothing is written and *out_len keeps the header-only length set by
    // udp_agent_parse, so udp_rs_send later declines to send.
    if (slot < 0) {
        return;
    }
    {
        // The lock is held for the whole copy, so the answer never mixes fields from before and
        // after a writer's update.
        std::lock_guard<std::mutex> lock(SM_DEV_LOCK[slot]);
        const TDevice& dev = *SM_DEV[slot];
        CopyField(out + kIdentName, dev.name);
        CopyField(out + kIdentIpAddress, dev.ip_address);
        // Stored little-endian, the protocol's byte order, whatever the host's order.
        put_le16(out + kIdentDeviceNumber, dev.device_number);
        out[kIdentAddress] = dev.address;
        out[kIdentDeviceType] = dev.device_type;
        out[kIdentConnection] = dev.connection;
        std::memcpy(out + kIdentReservedBlock, dev.reserved_202, kIdentReservedBlockSize);
        CopyField(out + kIdentModelCode, dev.model_code);
    }
    *out_len = kIdentAnswerLength;
}

void GetStatus(unsigned char* in, int in_len, unsigned char* out, int* out_len) {
    (void)in_len;
    const int slot = ResolvedSlot(in);
    if (slot < 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(SM_DEV_LOCK[slot]);
        const TDevice& dev = *SM_DEV[slot];
        out[kStatusSummaryBits] = dev.summary_bits;
        CopyField(out + kStatusText, dev.status_text);
        out[kStatusCode] = dev.status_code;
        CopyField(out + kStatusCondition, dev.condition_text);
    }
    *out_len = kStatusAnswerLength;
}

void GetBrowseData(unsigned char* in, int in_len, unsigned char* out, int* out_len,
                   plat::Socket s) {
    (void)in;
    (void)in_len;
    DataNet* header = reinterpret_cast<DataNet*>(out);
    // Each configured slot goes out as its own datagram from inside this loop; slots that are not
    // configured produce nothing and leave *out_len unchanged.
    for (int slot = 0; slot < kMaxDevices; ++slot) {
        if (!DeviceConfigured(slot)) {
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(SM_DEV_LOCK[slot]);
            FillBrowseRecord(out + kBrowseRecord, slot, *SM_DEV[slot]);
        }
        *out_len = kBrowseAnswerLength;
        // Each record's header states a 248-byte payload and a zero password number; the record
        // itself carries the password's low byte.
        header->Size = static_cast<std::uint32_t>(kBrowseRecordSize);
        header->Password = 0;
        // Converts the header to wire order before the send; on a little-endian host this changes
        // no bytes but may still write the header dump.
        swap_udp_header(header);
        // udp_rs_send sends the global out_packet with out_length, so it sends the record built
        // here because udp_handle_request passes those same buffers as out and out_len.
        udp_rs_send(s);
        // Back to host order: the caller finishes this header as every other.
        swap_udp_header_fields(header);
    }
}

int udp_agent_parse(unsigned char* in, int in_len, unsigned char* out, int* out_len,
                    std::uint32_t requester, plat::Socket s) {
    (void)requester;
    // From here on, the global header views point at the caller's buffers, so later code using
    // in_packet_header or out_packet_header sees this request and answer.
    in_packet_header = reinterpret_cast<DataNet*>(in);
    out_packet_header = reinterpret_cast<DataNet*>(out);
    DataNet* request = in_packet_header;
    DataNet* answer = out_packet_header;

    // Clears as many bytes as the largest answer, 692, so every answer type finds the bytes it
    // does not write set to zero.
    std::memset(out, 0, kLargestAnswer);
    answer->Ident = request->Ident;
    // The answer echoes the Dev the requester sent; the request's Dev is rewritten below, only
    // after this copy.
    answer->Dev = request->Dev;
    answer->ActualPacket = 0;
    answer->TotalPackets = 1;
    answer->Size = 0;
    answer->Password = 0;
    answer->RR = kRrAnswer;
    *out_len = static_cast<int>(kHeaderSize);

    const unsigned level = k_monitor1.load();
    if (level >= 4) {
        zapis_stat_com("*1 ");
    }
    if (request->RR != kRrRequest) {
        return 0;
    }
    if (level >= 4) {
        zapis_stat_com("*2 ");
    }
    if (level >= 2) {
        zapis_stat_com_f("Decoded device number : %u", unsigned{request->Dev});
    }
    // The server accepts only requests that name a configured gateway unit;
    // anything else reaching here gets no answer.
    const int slot = FindGatewaySlot(request->Dev);
    if (slot < 0) {
        return 0;
    }
    // The handlers find the record through Dev = slot + 1, so gateway slot 0 becomes Dev 1.
    request->Dev = static_cast<std::uint16_t>(slot + 1);
    if (level >= 4) {
        zapis_stat_com("*3 ");
    }

    switch (request->Ident) {
    case kGetIdentif:
        if (level >= 2) {
            zapis_stat_com("Receive RQ UDP GET_IDENTIF packet ... ");
        }
        GetIdentif(in, in_len, out, out_len);
        break;
    case kGetStatus:
        if (level >= 2) {
            zapis_stat_com("Receive RQ UDP GET_STATUS packet ... ");
        }
        GetStatus(in, in_len, out, out_len);
        break;
    case kGetDevData: {
        if (level >= 2) {
            zapis_stat_com("Receive RQ UDP GET_DEVDATA packet ... ");
        }
        std::uint8_t device_type = 0;
        {
            std::lock_guard<std::mutex> lock(SM_DEV_LOCK[slot]);
            // The whole device record, kDeviceBlockSize bytes, is copied raw under its lock;
            // interchange_data then works on the copy after the lock is released.
            std::memcpy(out + kDevDataBlock, SM_DEV[slot], kDeviceBlockSize);
            device_type = SM_DEV[slot]->device_type;
        }
        *out_len = kDevDataAnswerLength;
        interchange_data(device_type, out + kDevDataBlock);
        break;
    }
    case kGetBrowseData:
        if (level >= 2) {
            zapis_stat_com("Receive RQ UDP GET_BROWSEDATA packet ... ");
        }
        GetBrowseData(in, in_len, out, out_len, s);
        break;
    default:
        ReportUnknownRequest();
        answer->Ident = kErrorAnswer;
        if (level >= 2) {
            zapis_stat_com_f("UDP  : SendError %u ", unsigned{kErrorUnknownRequest});
        }
        // Only the low byte of the unknown code fits, so Ident 0x0105 is reported as 0x05.
        out[kErrorRequestCode] = static_cast<unsigned char>(request->Ident & 0xFF);
        out[kErrorCode] = kErrorUnknownRequest;
        out[kErrorDetail] = 0;
        *out_len = kErrorAnswerLength;
        break;
    }
    // Size is the payload after the 16-byte header: 143 - 16 = 127 for GET_IDENTIF, 19 - 16 = 3
    // for the error answer, and 0 when a handler declined and *out_len stayed 16.
    answer->Size = static_cast<std::uint32_t>(*out_len - static_cast<int>(kHeaderSize));
    // Returns 1 even for a header-only answer; udp_rs_send is what declines to send it.
    return 1;
}
