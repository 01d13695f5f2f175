// The device data block of a KORAX unit, byte for byte: the expected
// block is written by wire offsets, independent of the record's field
// names, so it pins the layout the clients receive.
#include "device_fixture.h"

namespace {

// The expected block: zero-filled, written with the same little-endian helpers, so every byte the
// test does not set must read zero in the record.
struct Wire {
    unsigned char b[kDeviceBlockSize] = {};
    void Put8(size_t off, unsigned v) { b[off] = static_cast<unsigned char>(v); }
    void Put16(size_t off, unsigned v) {
        b[off] = static_cast<unsigned char>(v & 0xFF);
        b[off + 1] = static_cast<unsigned char>(v >> 8);
    }
    void PutText(size_t off, const char* text) { memcpy(b + off, text, strlen(text)); }
};

TEST_F(DeviceTest, KoraxDeviceDataBlockGolden) {
    TDevice& dev = AddUnit(4, kTypeKorax);

    KoraxBlock in;
    // Every input byte gets a distinct value, so each one can be traced to the place it lands in
    // the output block.
    in.Put8(0, 0xAA).Put8(1, 0xBB);
    in.Put16(2, 3400).Put16(4, 1234).Put16(6, 12).Put8(8, 0x21).Put16(9, 0x0102).Put8(11, 0x33);
    in.Put8(12, 5).Put8(13, 4).Put8(14, 3).Put8(15, 2).Put8(16, 1).Put8(17, 24);
    in.Put8(18, 0x44);
    for (unsigned k = 0; k < 12; ++k)
        in.Put8(19 + k, k + 1);
    in.Put8(31, 0x0A).Put8(32, 0).Put8(33, 0).Put8(34, 0x05);
    in.Put8(35, 100).Put8(36, 101).Put8(37, 102);
    in.Put8(38, 100).Put8(39, 50).Put8(40, 0);
    in.Put16(41, 0x0203).Put16(43, 0x0405);
    in.Put8(45, 0x34).Put8(46, 0x12).Put8(47, 0);
    in.Put8(48, 7).Put8(49, 8).Put8(50, 9);
    in.Put16(51, 0x1111).Put16(53, 0x2222).Put16(55, 0x3333).Put16(57, 0x4444);
    in.Put8(59, 10).Put8(60, 11).Put8(61, 12);
    in.Put8(62, 50).Put8(63, 30).Put8(64, 20);
    in.Put8(65, 1).Put8(66, 2).Put8(67, 3);
    in.Put16(68, 0x0607);
    in.Put8(70, 0x99).Put8(71, 0x98).Put8(72, 0x97); // not read
    in.Put8(73, 1).Put16(74, 0x0809);
    for (unsigned k = 0; k < 6; ++k)
        in.Put8(76 + k, 13 + k);
    in.Put8(82, 0x96); // not read
    in.Put16(83, 0x0A0B).Put16(85, 0x0C0D).Put16(87, 0x0E0F).Put16(89, 0x1011);
    in.PutText(91, "2024").Put8(95, 0x55).PutText(96, "06").Put8(98, 0x66).PutText(99, "15");
    for (unsigned k = 101; k < 106; ++k)
        in.Put8(k, 0xEE);
    in.Put8(106, 0x77); // beyond the frame: never read

    Decode(4, in.b);

    Wire w;
    // Status header.
    w.Put8(0, 0);
    // The header carries the status byte from input offset 31 (0x0A), and its text at 66 is the
    // AC-fail text with the 12 minutes from offset 6.
    w.Put8(1, 0x0A);
    w.PutText(66, "AC Fail ! Remaining 12 min");
    // The frame as received (no large-unit rule at 40 kVA).
    memcpy(w.b + 96, in.b.data(), 106);
    w.Put16(216, 3400);
    w.PutText(232, "40 kVA");
    w.Put16(246, 1234);
    w.Put16(248, 0x0102);
    // Voltages are 230 per 100 of the input byte, truncated: 100 → 230, 101 → 232.3 → 232, 102 →
    // 234.6 → 234.
    w.Put16(250, 230);
    w.Put16(252, 232);
    w.Put16(254, 234);
    w.Put16(256, 57); // 40000 VA / 690 = 57 A
    // Currents are 57 A times the percentage at offsets 38–40, divided by 100: 50 → 28.5 → 28, and
    // 0 → 0.
    w.Put16(258, 28);
    w.Put16(260, 0);
    w.Put16(262, 0x0203);
    w.Put16(264, 10);
    w.Put16(266, 11);
    w.Put16(268, 12);
    // Loads 50, 30 and 20 with divisor 1 at offset 73 give the same three-phase powers as in the
    // power test.
    w.Put16(270, 5999);
    w.Put16(272, 3600);
    w.Put16(274, 2399);
    w.Put16(276, 50);
    w.Put16(278, 30);
    w.Put16(280, 20);
    // The readings at input offsets 65–67 (1, 2, 3) are stored times three.
    w.Put16(282, 3);
    w.Put16(284, 6);
    w.Put16(286, 9);
    w.Put16(288, 0x0607);
    w.Put16(290, 12);
    w.Put16(292, 0x21);
    w.Put16(294, 0x0405);
    // Byte 47 is zero, so the 0x1234 from offsets 45–46 is multiplied by ten and kept to 16 bits.
    w.Put16(296, 0xB608);
    w.Put16(298, 0);
    w.Put16(300, 0x33);
    const unsigned char clock[6] = {5, 4, 3, 2, 1, 24};
    memcpy(w.b + 302, clock, 6);
    // Clock bytes 12–17 (seconds, minutes, hours, day, month, year) are laid out as day.month.year
    // hours:minutes:seconds.
    w.PutText(308, "02.01.24 03:04:05");
    w.Put16(328, 0x44);
    w.Put16(330, 7);
    w.Put16(332, 8);
    w.Put16(334, 9);
    w.Put16(336, 0x0809);
    for (unsigned k = 0; k < 6; ++k)
        w.Put16(338 + 2 * k, 13 + k);
    w.Put16(350, 0x0A0B);
    w.Put16(352, 0x0C0D);
    w.Put16(354, 0x0E0F);
    w.Put16(356, 0x1011);
    // The separator bytes at 95 and 98 are skipped: the year, month and day characters are packed
    // into eight, then shown as day.month.year.
    w.PutText(358, "20240615");
    w.PutText(366, "15.06.2024");
    w.Put16(386, 0x55);
    w.Put16(388, 0x66);
    w.Put16(390, 0x1111);
    w.Put16(392, 0x2222);
    w.Put16(394, 0x3333);
    w.Put16(396, 0x4444);
    w.Put16(398, 0x0A);
    w.Put8(400, 0);
    w.Put8(401, 0);
    w.Put8(402, 0x05);
    // The four status and alarm bytes from offsets 31–34 are written in hex as "a=", two bytes, a
    // dash, two bytes.
    w.PutText(404, "a=0A00-0005");
    for (unsigned k = 0; k < 12; ++k)
        w.Put8(416 + k, k + 1);
    // The twelve state bytes from offsets 19–30 (values 1 to 12) are printed as hex pairs in
    // order, the last two groups with a three-byte tail.
    w.PutText(428, "s=0102 c=0304 b=0506 r=0708-09 i=0A0B-0C");
    w.Put8(471, 1); // status bit 1
    w.Put8(473, 1); // status bit 3
    w.Put8(478, 1);
    w.Put8(479, 1);
    w.PutText(524, "12.34");
    w.Put16(548, 40);
    // Rated 40 kVA with 32 kVA active, the same 80 % relation as in the rating table.
    w.Put16(550, 32);
    w.Put8(564, 1); // configured
    // These three characters are the option-code positions 0, 1 and 6 that KORAX decoding rewrites
    // for a three-phase unit.
    w.Put8(658, '4');
    w.Put8(659, '3');
    w.Put8(664, '2');

    // The comparison reads the record's own memory, so it depends on the first kDeviceBlockSize
    // bytes of TDevice being the block the clients receive.
    const auto* got = reinterpret_cast<const unsigned char*>(&dev);
    for (size_t off = 0; off < kDeviceBlockSize; ++off)
        EXPECT_EQ(got[off], w.b[off]) << "offset " << off;

    // The status fields behind the block agree with the header.
    EXPECT_EQ(dev.summary_bits, 0x0A);
    EXPECT_EQ(FIELD_TEXT(dev, status_text), "AC Fail ! Remaining 12 min");
    // A decoded block marks the slot ready.
    EXPECT_EQ(ready_status[4], 1);
}

} // namespace
