// The agent packet: the 16-byte header every agent datagram begins with,
// the byte order of the protocol and the Network thread's two packet
// buffers.
#pragma once

#include <cstddef>
#include <cstdint>

// Largest datagram the agent accepts and largest answer it can build.
inline constexpr std::size_t kPacketBufferSize = 2500;
inline constexpr std::size_t kHeaderSize = 16;

#pragma pack(push, 1)
struct DataNet {
    std::uint16_t Ident;        // request code; in an answer the code answered or 250
    std::uint16_t Dev;          // device number; 0xFFFF names no single device
    std::uint16_t ActualPacket; // number of this packet in the answer (always 0)
    std::uint16_t TotalPackets; // packets in the answer (always 1)
    std::uint32_t Size;         // payload length after the header
    std::uint16_t Password;     // the configured password number in answers
    std::uint16_t RR;           // 0 request, 1 answer
};
#pragma pack(pop)

// The header is a wire format: little-endian, no padding.
static_assert(offsetof(DataNet, Ident) == 0);
static_assert(offsetof(DataNet, Dev) == 2);
static_assert(offsetof(DataNet, ActualPacket) == 4);
static_assert(offsetof(DataNet, TotalPackets) == 6);
static_assert(offsetof(DataNet, Size) == 8);
static_assert(offsetof(DataNet, Password) == 12);
static_assert(offsetof(DataNet, RR) == 14);
static_assert(sizeof(DataNet) == kHeaderSize);

// Request codes, compared as the full 16-bit value.
inline constexpr std::uint16_t kGetIdentif = 1;
inline constexpr std::uint16_t kGetStatus = 3;
inline constexpr std::uint16_t kGetDevData = 4;
inline constexpr std::uint16_t kGetBrowseData = 16;
// Ident of an error answer and its one error code.
inline constexpr std::uint16_t kErrorAnswer = 250;
inline constexpr unsigned char kErrorUnknownRequest = 99;

// Answer lengths, header included.
inline constexpr int kIdentAnswerLength = 143;
inline constexpr int kStatusAnswerLength = 97;
inline constexpr int kDevDataAnswerLength = 692;
inline constexpr int kBrowseAnswerLength = 264;
inline constexpr int kErrorAnswerLength = 19;

// The browse record and where it carries the password number's low byte.
inline constexpr std::size_t kBrowseRecordSize = 248;
inline constexpr std::size_t kBrowsePasswordOffset = 246;
// Header bytes of the password number, and its byte in a browse datagram;
// dumps always show them as 00.
inline constexpr std::size_t kPasswordByte1 = 12;
inline constexpr std::size_t kPasswordByte2 = 13;
inline constexpr std::size_t kBrowsePasswordByte = kHeaderSize + kBrowsePasswordOffset;

inline constexpr std::uint16_t kRrRequest = 0;
inline constexpr std::uint16_t kRrAnswer = 1;
inline constexpr std::uint16_t kDevNone = 0xFFFF;

// The Network thread's buffers: the datagram last received and the answer
// being built or sent, with their lengths (header included). The header
// pointers are the DataNet views of the buffers' first 16 bytes.
extern unsigned char in_packet[kPacketBufferSize];
extern unsigned char out_packet[kPacketBufferSize];
extern int in_length;
extern int out_length;
extern DataNet* in_packet_header;
extern DataNet* out_packet_header;

// Nonzero when the host stores integers most significant byte first.
int test_big_endian();
std::uint16_t swap_word(std::uint16_t value);
std::uint32_t swap_long(std::uint32_t value);

// Converts the header in place between wire order and host order (its own
// inverse) and writes the header dump at k_monitor1 4 or more.
void swap_udp_header(DataNet* header);
// The same conversion without any trace.
void swap_udp_header_fields(DataNet* header);

// The hook for converting a device record copied into an answer; the block
// is sent as held, so it leaves the data unchanged.
void interchange_data(unsigned char deviceType, void* data);

// Little-endian stores and loads of the 16- and 32-bit fields of the
// protocol, whatever the host's byte order.
inline void put_le16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline std::uint16_t get_le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t get_le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Clears both buffers and resets the views (tests).
void PacketReset();
