// The agent packet header, its byte order and the packet buffers.
#include "agent/packet.h"

#include <cstring>

#include "diag/trace.h"

// Each header field is 2 or 4 bytes; keep the buffers aligned for the
// DataNet views.
alignas(DataNet) unsigned char in_packet[kPacketBufferSize];
// Both buffers are aligned for DataNet, so the header pointers below can read and write the 2- and
// 4-byte fields in place.
alignas(DataNet) unsigned char out_packet[kPacketBufferSize];
int in_length = 0;
int out_length = 0;
// These start as views of the fixed buffers; udp_agent_parse repoints them at whatever buffers it
// is given, and PacketReset points them back.
DataNet* in_packet_header = reinterpret_cast<DataNet*>(in_packet);
DataNet* out_packet_header = reinterpret_cast<DataNet*>(out_packet);

namespace {
constexpr unsigned kHeaderDumpLevel = 4;
constexpr unsigned kSwapTraceLevel = 3;
} // namespace

// Stores 1 in a 16-bit value and reads its first byte in memory: a big-endian host holds 00 01, so
// that byte is 0 and the result is 1; a little-endian host holds 01 00 and gives 0.
int test_big_endian() {
    const std::uint16_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 0 ? 1 : 0;
}

std::uint16_t swap_word(std::uint16_t value) {
    return static_cast<std::uint16_t>((value >> 8) | (value << 8));
}

// Reverses the four bytes, so 0x11223344 becomes 0x44332211; applying it twice gives the value
// back.
std::uint32_t swap_long(std::uint32_t value) {
    return ((value & 0x000000FFu) << 24) | ((value & 0x0000FF00u) << 8) |
           ((value & 0x00FF0000u) >> 8) | ((value & 0xFF000000u) >> 24);
}

// The wire order is little-endian, so on a little-endian host the fields already match and nothing
// changes. On a big-endian host each field is reversed, and the same call serves both directions.
void swap_udp_header_fields(DataNet* header) {
    if (!test_big_endian()) {
        return;
    }
    header->Ident = swap_word(header->Ident);
    header->Dev = swap_word(header->Dev);
    header->ActualPacket = swap_word(header->ActualPacket);
    header->TotalPackets = swap_word(header->TotalPackets);
    header->Size = swap_long(header->Size);
    header->Password = swap_word(header->Password);
    header->RR = swap_word(header->RR);
}

void swap_udp_header(DataNet* header) {
    const unsigned level = k_monitor1.load();
    // The progress trace appears only when a swap really happens and the level is 3 or more.
    const bool framed = test_big_endian() != 0 && level >= kSwapTraceLevel;
    if (framed) {
        printfc("\n\rSwap UDP header ...  ");
    }
    swap_udp_header_fields(header);
    if (framed) {
        printfc("OK  ");
    }
    if (level < kHeaderDumpLevel) {
        return;
    }
    // The password number is never written to the trace.
    printfc("\nUDP header:  ");
    printfc_f("\n  Ident: %u [%X]", unsigned{header->Ident}, unsigned{header->Ident});
    printfc_f("\n  Dev: %u [%X]", unsigned{header->Dev}, unsigned{header->Dev});
    printfc_f("\n  ActualPacket: %u [%X]", unsigned{header->ActualPacket},
              unsigned{header->ActualPacket});
    printfc_f("\n  TotalPackets: %u [%X]", unsigned{header->TotalPackets},
              unsigned{header->TotalPackets});
    printfc_f("\n  Size: %lu [%lX]", static_cast<unsigned long>(header->Size),
              static_cast<unsigned long>(header->Size));
    printfc_f("\n  RR: %u [%X]", unsigned{header->RR}, unsigned{header->RR});
}

void interchange_data(unsigned char deviceType, void* data) {
    (void)deviceType;
    (void)data;
}

void PacketReset() {
    std::memset(in_packet, 0, sizeof in_packet);
    std::memset(out_packet, 0, sizeof out_packet);
    in_length = 0;
    out_length = 0;
    in_packet_header = reinterpret_cast<DataNet*>(in_packet);
    out_packet_header = reinterpret_cast<DataNet*>(out_packet);
}
