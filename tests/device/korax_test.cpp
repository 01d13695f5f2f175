// KORAX units: decoding of the raw block and the status computation.
#include "device_fixture.h"

namespace {

// Each test owns one KORAX unit at slot 2; Run decodes into that record and returns it, so
// successive Run calls update the same record.
class KoraxTest : public DeviceTest {
  protected:
    void SetUp() override {
        DeviceTest::SetUp();
        dev = &AddUnit(kSlot, kTypeKorax);
    }
    TDevice& Run(const KoraxBlock& block) {
        Decode(kSlot, block.b);
        return *dev;
    }
    static constexpr int kSlot = 2;
    TDevice* dev = nullptr;
};

struct RatingCase {
    unsigned code;
    unsigned kva;
    const char* text_1ph;
    const char* text_3ph;
    unsigned active;
    char phase_char;
};

class KoraxRatingTest : public KoraxTest, public ::testing::WithParamInterface<RatingCase> {};

TEST_P(KoraxRatingTest, RatedPowerTextsAndOptionCode) {
    const RatingCase& c = GetParam();
    // Eleven letters plus the terminator, so any character the decoder leaves alone stays visible.
    memcpy(dev->option_code, "ABCDEFGHIJK", 12);
    TDevice& d = Run(KoraxBlock{}.Put16(2, c.code));
    EXPECT_EQ(d.rating_code, c.code);
    EXPECT_EQ(d.rated_power, c.kva);
    EXPECT_EQ(FIELD_TEXT(d, rating_text_1ph), c.text_1ph);
    EXPECT_EQ(FIELD_TEXT(d, rating_text_3ph), c.text_3ph);
    EXPECT_EQ(d.rated_active_power, c.active);
    // Characters 0, 1 and 6 are the KORAX ones; the rest stay.
    std::string expected = "ABCDEFGHIJK";
    expected[0] = c.phase_char;
    expected[1] = '3';
    expected[6] = '2';
    EXPECT_EQ(FIELD_TEXT(d, option_code), expected);
}

// Worked rows: 100 → 10 kVA and 8 active, and 2999 → 299 kVA with 239 active (299 × 0.8 = 239.2,
// truncated). Single-phase codes fill only the first text and write '3' as the phase character.
// 3400 is three-phase: 40 kVA in the second text and '4'.
INSTANTIATE_TEST_SUITE_P(Codes, KoraxRatingTest,
                         ::testing::Values(RatingCase{100, 10, "10 kVA", "", 8, '3'},
                                           RatingCase{200, 20, "20 kVA", "", 16, '3'},
                                           RatingCase{800, 80, "80 kVA", "", 64, '3'},
                                           RatingCase{1000, 100, "100 kVA", "", 80, '3'},
                                           RatingCase{2999, 299, "299 kVA", "", 239, '3'},
                                           RatingCase{3400, 40, "", "40 kVA", 32, '4'}));

// Each decode clears the rating text of the other phase count, so no text is left from an earlier
// rating.
TEST_F(KoraxTest, SwitchingPhasesClearsTheOtherRatingText) {
    Run(KoraxBlock{}.Put16(2, 100));
    TDevice& d = Run(KoraxBlock{}.Put16(2, 3400));
    EXPECT_EQ(d.rating_text_1ph[0], '\0');
    Run(KoraxBlock{}.Put16(2, 100));
    EXPECT_EQ(d.rating_text_3ph[0], '\0');
}

struct LargeUnitCase {
    unsigned code;
    std::uint8_t state_1;
    std::uint8_t state_5;
    const char* state_text;
};

class KoraxLargeUnitTest : public KoraxTest, public ::testing::WithParamInterface<LargeUnitCase> {};

TEST_P(KoraxLargeUnitTest, StateBitsOfLargeUnitsAreCleared) {
    const LargeUnitCase& c = GetParam();
    KoraxBlock block;
    // Offsets 20 and 24 are state bytes 1 and 5, set to all ones so any cleared bit shows.
    block.Put16(2, c.code).Put8(20, 0xFF).Put8(24, 0xFF);
    const std::vector<unsigned char> sent = block.b;
    TDevice& d = Run(block);
    EXPECT_EQ(d.state_bytes[1], c.state_1);
    EXPECT_EQ(d.state_bytes[5], c.state_5);
    EXPECT_EQ(d.korax_frame[20], c.state_1);
    EXPECT_EQ(d.korax_frame[24], c.state_5);
    EXPECT_EQ(FIELD_TEXT(d, state_text), c.state_text);
    // The cleared bits appear in the record's frame copy while the block passed in stays byte for
    // byte the same.
    EXPECT_EQ(block.b, sent) << "the caller's buffer must not change";
}

INSTANTIATE_TEST_SUITE_P(
    Codes, KoraxLargeUnitTest,
    ::testing::Values(LargeUnitCase{1000, 0xF7, 0xFB, "s=00F7 c=0000 b=00FB r=0000-00 i=0000-00"},
                      LargeUnitCase{800, 0xFF, 0xFF, "s=00FF c=0000 b=00FF r=0000-00 i=0000-00"},
                      LargeUnitCase{3810, 0xF7, 0xFB, "s=00F7 c=0000 b=00FB r=0000-00 i=0000-00"}));

struct PowerCase {
    unsigned code;
    unsigned divisor;
    unsigned load_1, load_2, load_3;
    unsigned power_1, power_2, power_3;
};

class KoraxPowerTest : public KoraxTest, public ::testing::WithParamInterface<PowerCase> {};

TEST_P(KoraxPowerTest, PowersFromLoadsAndThePowerFactorRule) {
    const PowerCase& c = GetParam();
    // The divisor comes from offset 73 and the three load percentages from offsets 62–64; each
    // power is the unit's VA times the load, over 100 or 300, divided by the divisor.
    TDevice& d = Run(KoraxBlock{}
                         .Put16(2, c.code)
                         .Put8(73, c.divisor)
                         .Put8(62, c.load_1)
                         .Put8(63, c.load_2)
                         .Put8(64, c.load_3));
    EXPECT_EQ(d.power_1, c.power_1);
    EXPECT_EQ(d.power_2, c.power_2);
    EXPECT_EQ(d.power_3, c.power_3);
    EXPECT_EQ(d.load_percent_1, c.load_1);
    EXPECT_EQ(d.load_percent_2, c.load_2);
    EXPECT_EQ(d.load_percent_3, c.load_3);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KoraxPowerTest,
    ::testing::Values(
        // Bit 2 of the rating set: as computed.
        PowerCase{100, 1, 50, 0, 0, 5000, 0, 0},
        // Bit 2 clear: times 0.9, truncated.
        PowerCase{200, 1, 50, 0, 0, 9000, 0, 0},
        // Three-phase: every phase over 300; 6666 -> 5999, 4000 -> 3600, 2666 -> 2399.
        PowerCase{3400, 1, 50, 30, 20, 5999, 3600, 2399},
        // Single-phase units use /300 for the second and third phase as well.
        PowerCase{100, 2, 50, 30, 20, 2500, 500, 333},
        // No divisor: no powers.
        PowerCase{3400, 0, 50, 30, 20, 0, 0, 0},
        // Results are kept to 16 bits: 255 * 299900 / 100 = 764745 (bit 2 of 2999 set).
        PowerCase{2999, 1, 255, 0, 0, 764745u & 0xFFFF, 0, 0},
        // 255 * 6253500 / 300 = 5315475 (bit 2 of 65535 set).
        PowerCase{65535, 1, 255, 255, 0, 5315475u & 0xFFFF, 5315475u & 0xFFFF, 0}));

TEST_F(KoraxTest, VoltagesAndCurrentsScaleWithTheRating) {
    // 3400: 40000 VA, 57 A per phase.
    TDevice& d = Run(KoraxBlock{}
                         .Put16(2, 3400)
                         .Put8(35, 100)
                         .Put8(36, 101)
                         .Put8(37, 255)
                         .Put8(38, 100)
                         .Put8(39, 50)
                         .Put8(40, 255));
    // Voltages are 230 per 100 of the input byte, truncated, and are not capped: 255 gives 586.5 →
    // 586.
    EXPECT_EQ(d.voltage_1, 230);
    EXPECT_EQ(d.voltage_2, 232);
    EXPECT_EQ(d.voltage_3, 586);
    // Currents are 57 A times the percentage over 100: 50 → 28.5 → 28, and 255 → 145.35 → 145,
    // again above the rated current.
    EXPECT_EQ(d.current_1, 57);
    EXPECT_EQ(d.current_2, 28);
    EXPECT_EQ(d.current_3, 145);
}

TEST_F(KoraxTest, SecondAndThirdPhaseReadingsOnlyForThreePhaseUnits) {
    KoraxBlock block;
    block.Put8(65, 10).Put8(66, 20).Put8(67, 30);
    TDevice& d = Run(block.Put16(2, 3400));
    // A three-phase unit stores the three readings times three: 10, 20, 30 → 30, 60, 90.
    EXPECT_EQ(d.reading_06, 30);
    EXPECT_EQ(d.reading_07, 60);
    EXPECT_EQ(d.reading_08, 90);
    // The same block re-decoded as single-phase writes zero to the second and third readings
    // instead of keeping the earlier 60 and 90.
    Run(block.Put16(2, 100));
    EXPECT_EQ(d.reading_06, 30);
    EXPECT_EQ(d.reading_07, 0);
    EXPECT_EQ(d.reading_08, 0);
}

struct StatusCase {
    unsigned status;
    unsigned alarm_0, alarm_1;
    unsigned minutes;
    const char* text;
};

class KoraxStatusTest : public KoraxTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(KoraxStatusTest, StatusTextSummaryAndFlags) {
    const StatusCase& c = GetParam();
    TDevice& d = Run(KoraxBlock{}
                         .Put16(2, 100)
                         .Put16(6, c.minutes)
                         .Put8(31, c.status)
                         .Put8(32, c.alarm_0)
                         .Put8(33, c.alarm_1));
    EXPECT_EQ(FIELD_TEXT(d, status_text), c.text);
    EXPECT_EQ(FIELD_TEXT(d, hdr_status_text), c.text);
    EXPECT_EQ(d.summary_bits, c.status);
    EXPECT_EQ(d.hdr_summary_bits, c.status);
    EXPECT_EQ(d.status_word, c.status);
    EXPECT_EQ(d.remaining_minutes, c.minutes);
    // The eight status_flags entries each mirror one bit of the status byte, lowest bit first.
    for (unsigned k = 0; k < 8; ++k)
        EXPECT_EQ(d.status_flags[k], (c.status >> k) & 1u) << "bit " << k;
    // any_alarm is set when the status byte or either alarm byte is non-zero.
    EXPECT_EQ(d.any_alarm, (c.status | c.alarm_0 | c.alarm_1) != 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KoraxStatusTest,
    ::testing::Values(
        StatusCase{0x00, 0, 0, 0, "On Line"}, StatusCase{0x18, 0, 0, 5, "AC Fail, Low Battery !"},
        StatusCase{0x10, 0, 0, 0, "Low Battery !"}, StatusCase{0x82, 0, 0, 0, "On Bypass"},
        StatusCase{0x80, 0, 0, 0, "Overload"}, StatusCase{0x00, 0, 0x10, 0, "On Bypass"},
        StatusCase{0x00, 0x01, 0, 0, "On Bypass"}, StatusCase{0x80, 0, 0x40, 0, "On Bypass"},
        StatusCase{0x00, 0x02, 0x8F, 0, "On Line"}, // other alarm bits
        StatusCase{0x0A, 0, 0, 12, "AC Fail ! Remaining 12 min"},
        StatusCase{0x08, 0, 0, 65535, "AC Fail ! Remaining 65535 min"}));

TEST_F(KoraxTest, AnyStateIgnoresBitOneOfTheSecondStateByte) {
    // State byte 1 at offset 20: 0x02 alone does not set any_state, but 0x03 does.
    TDevice& d = Run(KoraxBlock{}.Put16(2, 100).Put8(20, 0x02));
    EXPECT_EQ(d.any_state, 0);
    Run(KoraxBlock{}.Put16(2, 100).Put8(20, 0x03));
    EXPECT_EQ(d.any_state, 1);
    // Bit 7 of the last state byte (offset 30) sets any_state without setting any_alarm.
    Run(KoraxBlock{}.Put16(2, 100).Put8(30, 0x80));
    EXPECT_EQ(d.any_state, 1);
    EXPECT_EQ(d.any_alarm, 0);
}

TEST_F(KoraxTest, FirmwareClockDateAndScaledReading) {
    TDevice& d = Run(KoraxBlock{}
                         .Put16(2, 100)
                         .Put16(4, 1234)
                         .Put8(12, 5)  // seconds
                         .Put8(13, 4)  // minutes
                         .Put8(14, 3)  // hours
                         .Put8(15, 2)  // day
                         .Put8(16, 1)  // month
                         .Put8(17, 24) // year
                         .PutText(91, "2024")
                         .PutText(96, "06")
                         .PutText(99, "15")
                         .Put8(45, 0x34)
                         .Put8(46, 0x12)
                         .Put8(47, 0));
    EXPECT_EQ(d.firmware_number, 1234);
    // The four-digit firmware number is shown as two digits, a dot and two digits.
    EXPECT_EQ(std::string(d.version_text, 5), "12.34");
    EXPECT_EQ(FIELD_TEXT(d, clock_text), "02.01.24 03:04:05");
    EXPECT_EQ(std::string(d.date_chars, 8), "20240615");
    EXPECT_EQ(FIELD_TEXT(d, date_text), "15.06.2024");
    EXPECT_EQ(d.reading_12, 0xB608); // 0x1234 * 10, kept to 16 bits
    EXPECT_EQ(d.reading_12_scale, 0);

    // With byte 47 set to 1 the raw value is kept unscaled and the scale flag reads 1.
    Run(KoraxBlock{}.Put16(2, 100).Put8(45, 0x34).Put8(46, 0x12).Put8(47, 1));
    EXPECT_EQ(d.reading_12, 0x1234);
    EXPECT_EQ(d.reading_12_scale, 1);
}

TEST_F(KoraxTest, FirmwareKeepsTheRestOfTheVersionText) {
    memcpy(dev->version_text, "xxxxxxxxxxxx", 13);
    // Only the first five characters are overwritten and no terminator is written, so the seven
    // x's after them remain.
    TDevice& d = Run(KoraxBlock{}.Put16(4, 65535));
    // Five digits: the thousands digit of 65535 is 5.
    EXPECT_EQ(FIELD_TEXT(d, version_text), "55.35xxxxxxx");
}

TEST_F(KoraxTest, OutOfRangeClockBytesStayInsideTheField) {
    KoraxBlock block;
    // Every clock byte at 255 would print as "255.255.255 255:255:255", 23 characters; the text is
    // cut at 17 characters.
    for (size_t pos = 12; pos <= 17; ++pos)
        block.Put8(pos, 255);
    dev->reserved_326[0] = 0;
    TDevice& d = Run(block);
    EXPECT_EQ(strnlen(d.clock_text, sizeof d.clock_text), 17u);
    EXPECT_EQ(FIELD_TEXT(d, clock_text), "255.255.255 255:2");
    // reserved_326 still zero shows that nothing is written past the clock field.
    EXPECT_EQ(d.reserved_326[0], 0);
}

TEST_F(KoraxTest, ShortBlocksReadAsZeroBeyondTheirLength) {
    // A block of three bytes: the rating's high byte and everything after it
    // read as zero, whatever lies behind the data in memory.
    std::vector<unsigned char> storage(256, 0xFF);
    storage[2] = 100;
    // The length is passed as 3, so only bytes 0–2 count, even though storage holds 256 bytes.
    analyze_datavorta(storage.data(), kSlot, dev, 3);
    // storage[3] holds 0xFF yet the rating is 100, so the high byte is read as zero.
    EXPECT_EQ(dev->rating_code, 100);
    EXPECT_EQ(dev->summary_bits, 0);
    EXPECT_EQ(FIELD_TEXT(*dev, status_text), "On Line");
    // The record's frame copy is zero beyond the given length rather than holding the 0xFF behind
    // it.
    EXPECT_EQ(dev->korax_frame[105], 0);
    // A short block still marks the slot ready.
    EXPECT_EQ(ready_status[kSlot], 1);
}

} // namespace
