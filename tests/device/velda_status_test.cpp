// VELDA units: the status summary and text from the status characters.
#include "device_fixture.h"

namespace {

struct VeldaStatusCase {
    char s0, s1, s4;
    std::uint16_t minutes;
    const char* text;
    std::uint8_t summary;
};

class VeldaStatusTest : public DeviceTest, public ::testing::WithParamInterface<VeldaStatusCase> {};

// Only characters 0, 1 and 4 of state_bytes and remaining_minutes are set. status_text is filled
// with 'x' so the padding check shows the whole width is rewritten with NULs.
TEST_P(VeldaStatusTest, TextAndSummaryBits) {
    const VeldaStatusCase& c = GetParam();
    TDevice& dev = AddUnit(11, kTypeVelda);
    dev.state_bytes[0] = static_cast<std::uint8_t>(c.s0);
    dev.state_bytes[1] = static_cast<std::uint8_t>(c.s1);
    dev.state_bytes[4] = static_cast<std::uint8_t>(c.s4);
    dev.remaining_minutes = c.minutes;
    memset(dev.status_text, 'x', sizeof dev.status_text);

    // Computes status_text and summary_bits from these fields and copies both into the header
    // fields checked below.
    prepocet_Velda_stat(11);

    EXPECT_EQ(FIELD_TEXT(dev, status_text), c.text);
    EXPECT_EQ(dev.summary_bits, c.summary);
    // Published, NUL-padded to the full width.
    EXPECT_EQ(dev.hdr_summary_bits, c.summary);
    EXPECT_EQ(memcmp(dev.hdr_status_text, dev.status_text, sizeof dev.status_text), 0);
    for (size_t k = strlen(c.text); k < sizeof dev.status_text; ++k)
        EXPECT_EQ(dev.status_text[k], '\0');
    // Nothing in a VELDA block fills the status word.
    EXPECT_EQ(dev.status_word, 0);
    for (std::uint8_t flag : dev.status_flags)
        EXPECT_EQ(flag, 0);
}

constexpr std::uint16_t kNoMinutes = 0xFFFF;

// Worked case: first ':' (0x3A) gives "AC Fail" and 0x04, second '8' gives bypass and 0x08, fifth
// '4' gives overload and 0x01. That totals 0x0D, and the overload text wins. Minutes are shown
// only with the plain "AC Fail !" text and only when they are not 0xFFFF; with ';' the 25 minutes
// are not shown.
INSTANTIATE_TEST_SUITE_P(
    Cases, VeldaStatusTest,
    ::testing::Values(VeldaStatusCase{8, 0, 0, kNoMinutes, "On Line", 0x00}, // before any RS
                      VeldaStatusCase{'8', '0', '0', kNoMinutes, "On Line", 0x00},
                      VeldaStatusCase{'0', '0', '0', kNoMinutes, "Standby", 0x20},
                      VeldaStatusCase{':', '0', '0', kNoMinutes, "AC Fail !", 0x04},
                      VeldaStatusCase{':', '0', '0', 25, "AC Fail ! Remaining 25 min", 0x04},
                      VeldaStatusCase{';', '0', '0', 25, "AC Fail, Low Battery !", 0x06},
                      VeldaStatusCase{'9', '0', '0', 25, "On Line", 0x00}, // low battery alone
                      VeldaStatusCase{'2', '0', '0', kNoMinutes, "Standby", 0x24},
                      VeldaStatusCase{'8', '4', '0', kNoMinutes, "Line Interactive", 0x00},
                      VeldaStatusCase{'8', '8', '0', kNoMinutes, "On Bypass", 0x08},
                      VeldaStatusCase{'8', '0', '>', kNoMinutes, "Overload", 0x51},
                      VeldaStatusCase{':', '8', '4', kNoMinutes, "Overload", 0x0D},
                      VeldaStatusCase{'0', '8', '0', kNoMinutes, "On Bypass", 0x28},
                      VeldaStatusCase{'8', '0', '2', kNoMinutes, "On Line", 0x40},
                      VeldaStatusCase{'8', '0', '8', kNoMinutes, "On Line", 0x10}));

TEST_F(DeviceTest, VeldaStatusFromADecodedStatusFrame) {
    TDevice& dev = AddUnit(0, kTypeVelda);
    VeldaFrame rs("RS", "2;");
    rs.Put(7, ":8004").Put(38, "019");
    Decode(0, Block(rs.Bytes()));
    // Byte 8 '8' has bit 2 clear, so bypass stays; overload from '4' wins.
    EXPECT_EQ(FIELD_TEXT(dev, hdr_status_text), "Overload");
    EXPECT_EQ(dev.hdr_summary_bits, 0x0D);

    // Offset 38 still holds "019", so 25 minutes are shown. No bypass or overload remains to
    // override the text.
    rs.Put(7, ":0000");
    Decode(0, Block(rs.Bytes()));
    EXPECT_EQ(FIELD_TEXT(dev, hdr_status_text), "AC Fail ! Remaining 25 min");
    EXPECT_EQ(dev.hdr_summary_bits, 0x04);
}

} // namespace
