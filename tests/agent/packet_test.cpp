/*
 * Checks the 16-byte DataNet header from agent/packet.h and its byte-order helpers. It verifies
 * the wire offsets left by swap_udp_header_fields, the 16- and 32-bit byte reversals,
 * test_big_endian against a memory probe, and that swap_udp_header is its own inverse. It also
 * checks the little-endian get/put helpers and that interchange_data leaves a device block
 * unchanged.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "agent/packet.h"
#include "diag/trace.h"

namespace {

// On the wire the fields sit at Ident 0, Dev 2, ActualPacket 4, TotalPackets 6, Size 8..11,
// Password 12 and RR 14, each little-endian. Size 0x0102 becomes 02 01 00 00.
TEST(PacketHeader, FieldsAreLittleEndianAtTheirOffsets) {
    DataNet h{};
    h.Ident = 3;
    h.Dev = 7;
    h.ActualPacket = 0;
    h.TotalPackets = 1;
    h.Size = 0x0102;
    h.Password = 0xA1B2;
    h.RR = 1;
    swap_udp_header_fields(&h);
    unsigned char wire[kHeaderSize];
    std::memcpy(wire, &h, sizeof wire);
    const unsigned char expected[kHeaderSize] = {0x03, 0x00, 0x07, 0x00, 0x00, 0x00, 0x01, 0x00,
                                                 0x02, 0x01, 0x00, 0x00, 0xB2, 0xA1, 0x01, 0x00};
    EXPECT_EQ(0, std::memcmp(wire, expected, sizeof wire));
}

TEST(PacketHeader, SwapsReverseBytes) {
    EXPECT_EQ(swap_word(0x1234), 0x3412);
    EXPECT_EQ(swap_word(swap_word(0xBEEF)), 0xBEEF);
    const unsigned char held[4] = {0x11, 0x22, 0x33, 0x44};
    std::uint32_t value = 0;
    // memcpy fixes the byte order in memory whatever the host's order, so the check only shows
    // that swap_long reverses all four bytes.
    std::memcpy(&value, held, 4);
    const std::uint32_t swapped = swap_long(value);
    unsigned char out[4];
    std::memcpy(out, &swapped, 4);
    EXPECT_EQ(out[0], 0x44);
    EXPECT_EQ(out[1], 0x33);
    EXPECT_EQ(out[2], 0x22);
    EXPECT_EQ(out[3], 0x11);
}

TEST(PacketHeader, ConversionMatchesHostOrderAndIsItsOwnInverse) {
    // 0x0102 stores 0x01 first only on a big-endian host, and test_big_endian must agree.
    const std::uint16_t probe = 0x0102;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    EXPECT_EQ(test_big_endian() != 0, first == 0x01);

    TraceReset();
    DataNet h{};
    h.Ident = 0x0110;
    h.Dev = 0x2233;
    h.Size = 0x01020304;
    h.Password = 0x4455;
    h.RR = 1;
    DataNet original = h;
    swap_udp_header(&h);
    // On a little-endian host the conversion leaves the header unchanged; on a big-endian host it
    // reverses Size. In both cases a second call restores the original.
    if (test_big_endian() == 0) {
        EXPECT_EQ(0, std::memcmp(&h, &original, sizeof h)) << "little-endian host: unchanged";
    } else {
        EXPECT_EQ(h.Size, swap_long(original.Size));
    }
    swap_udp_header(&h);
    EXPECT_EQ(0, std::memcmp(&h, &original, sizeof h));
}

TEST(PacketHeader, LittleEndianHelpers) {
    unsigned char b[4] = {};
    put_le16(b, 0xABCD);
    EXPECT_EQ(b[0], 0xCD);
    EXPECT_EQ(b[1], 0xAB);
    EXPECT_EQ(get_le16(b), 0xABCD);
    const unsigned char l[4] = {0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(get_le32(l), 0x01020304u);
}

TEST(PacketHeader, DeviceRecordPassesUnchanged) {
    unsigned char block[16];
    for (unsigned i = 0; i < sizeof block; ++i) {
        block[i] = static_cast<unsigned char>(i * 13);
    }
    unsigned char copy[16];
    std::memcpy(copy, block, sizeof copy);
    // With 14 as the argument, all 16 bytes, including 14 and 15, must come back unchanged.
    interchange_data(14, block);
    EXPECT_EQ(0, std::memcmp(block, copy, sizeof block));
}

} // namespace
