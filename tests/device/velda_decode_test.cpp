// VELDA units: frame scanning and the five frame kinds.
#include "device_fixture.h"

namespace {

// Fixture with one VELDA unit in slot 6. SetUp runs the base setup before adding the unit, and Run
// decodes one block for that slot and returns the same record, so successive runs accumulate into
// it.
class VeldaTest : public DeviceTest {
  protected:
    void SetUp() override {
        DeviceTest::SetUp();
        dev = &AddUnit(kSlot, kTypeVelda);
    }
    TDevice& Run(const std::string& bytes) {
        Decode(kSlot, Block(bytes));
        return *dev;
    }
    // Builds a GI frame with data from offset 7. Identity text A fills 7 to 22, B fills 23 to 37,
    // '#' sits at 38, the 12-character version fills 39 to 50, and the option code starts at 51.
    // The 11-character options used here end at 61.
    static VeldaFrame GI(const char* option) {
        VeldaFrame f("GI");
        f.Put(7, "IDENT-A-16-CHARS").Put(23, "IDENT-B-15-CHAR").Put(38, "#");
        f.Put(39, "VERSION-12CH").Put(51, option);
        return f;
    }
    static constexpr int kSlot = 6;
    TDevice* dev = nullptr;
};

TEST_F(VeldaTest, IdentificationTexts) {
    // Pre-filled so the test shows the decoder overwrites both fields. ident_text_a gets a NUL at
    // index 16 after its 16 characters, and ident_pad is cleared.
    memset(dev->ident_text_a, 'z', sizeof dev->ident_text_a);
    dev->ident_pad = 9;
    TDevice& d = Run(GI("1AB3456789X").Bytes());
    EXPECT_EQ(FIELD_TEXT(d, ident_text_a), "IDENT-A-16-CHARS");
    EXPECT_EQ(d.ident_text_a[16], '\0');
    EXPECT_EQ(FIELD_TEXT(d, ident_text_b), "IDENT-B-15-CHAR");
    EXPECT_EQ(d.ident_pad, 0);
    EXPECT_EQ(FIELD_TEXT(d, version_text), "VERSION-12CH");
    EXPECT_EQ(FIELD_TEXT(d, option_code), "1AB3456789X");
    EXPECT_EQ(d.option_digit, 7); // frame byte 58 = option character 7
}

TEST_F(VeldaTest, OptionDigitOfANonDigitWrapsToSixteenBits) {
    TDevice& d = Run(GI("0000000 000").Bytes());
    // Option character 7 is a space: 0x20 − 0x30 = −16, which the 16-bit field holds as 0xFFF0.
    EXPECT_EQ(d.option_digit, static_cast<std::uint16_t>(' ' - 0x30));
}

struct RatedCase {
    char option_first; // 0: no GI frame before
    std::uint16_t rated_power;
    std::uint16_t rated_active_power;
};

class VeldaRatedTest : public VeldaTest, public ::testing::WithParamInterface<RatedCase> {};

// The option code is the tested first character followed by ten '0's, 11 characters in all. With
// '1' first, the five-digit values keep their low 16 bits: 0x12345 becomes 0x2345 and 0xFFFFF
// becomes 0xFFFF. With '0', '2' or no GI frame they are divided by 100: 0x12345 = 74565 gives 745.
TEST_P(VeldaRatedTest, FiveDigitPowersScaleByTheOptionCode) {
    const RatedCase& c = GetParam();
    std::string block;
    if (c.option_first != 0) {
        std::string option = "0000000000";
        option.insert(option.begin(), c.option_first);
        block += GI(option.c_str()).Bytes();
    }
    VeldaFrame gn("GN");
    // 0xFFFFF written as five digits is beyond 16 bits. Only the division or the 16-bit cut brings
    // it into rated_active_power.
    gn.Put(7, "12345").Put(12, Digits(0xFFFFF, 5));
    gn.Put(17, Digits(0x123, 3)).Put(20, Digits(0x456, 3)).Put(23, Digits(0x789, 3));
    gn.Put(26, Digits(0xABC, 3));
    block += gn.Bytes();

    TDevice& d = Run(block);
    EXPECT_EQ(d.rated_power, c.rated_power);
    EXPECT_EQ(d.rated_active_power, c.rated_active_power);
    // The four three-digit fields at 17, 20, 23 and 26 are stored unscaled, whichever option case
    // runs.
    EXPECT_EQ(d.reading_35, 0x123);
    EXPECT_EQ(d.reading_18, 0x456);
    EXPECT_EQ(d.reading_36, 0x789);
    EXPECT_EQ(d.reading_37, 0xABC);
}

INSTANTIATE_TEST_SUITE_P(Options, VeldaRatedTest,
                         ::testing::Values(RatedCase{0, 745, 10485}, // 0x12345 / 100, 0xFFFFF / 100
                                           RatedCase{'0', 745, 10485}, //
                                           RatedCase{'1', 0x2345,
                                                     0xFFFF}, // GI and GN in one block: unscaled
                                           RatedCase{'2', 745, 10485}));

// Each digit counts as its byte minus 0x30, weighted 256, 16 and 1, with no masking to a nibble.
// Three spaces give −16·273 = −4368, which is 0xEEF0 in 16 bits.
TEST_F(VeldaTest, DigitFieldsAreComputedForAnyByteValue) {
    VeldaFrame rs("RS", "2;");
    rs.Put(12, "   ");          // (0x20 - 0x30) per digit, kept to 16 bits
    rs.Put(15, "\xFF\xFF\xFF"); // 0xCF per digit
    TDevice& d = Run(rs.Bytes());
    EXPECT_EQ(d.reading_02, static_cast<std::uint16_t>(-16 * 256 - 16 * 16 - 16));
    EXPECT_EQ(d.voltage_1, static_cast<std::uint16_t>(0xCF * 256 + 0xCF * 16 + 0xCF));
}

// An RS frame with every measurement set to a distinct value.
VeldaFrame FullRS(const char* length, const char* status = "88000") {
    // Data runs from offset 7 with no gaps: status characters in 7 to 11, then the two-, three-
    // and four-digit fields. Voltages 2 and 3 sit at 43 and 46, and the second and third phase
    // fields start at 49. The last field ends at offset 64.
    VeldaFrame rs("RS", length);
    rs.Put(7, status);
    rs.Put(12, Digits(0x101, 3)).Put(15, Digits(0x230, 3)).Put(18, Digits(0x102, 3));
    rs.Put(21, Digits(0x103, 3)).Put(24, Digits(0x45, 2)).Put(26, Digits(0x104, 3));
    rs.Put(29, Digits(0x105, 3)).Put(32, Digits(0x1234, 4)).Put(36, Digits(0x56, 2));
    rs.Put(38, Digits(0x019, 3)).Put(41, Digits(0x78, 2));
    rs.Put(43, Digits(0x231, 3)).Put(46, Digits(0x232, 3));
    rs.Put(49, Digits(0x201, 3)).Put(52, Digits(0x46, 2)).Put(54, Digits(0x202, 3));
    rs.Put(57, Digits(0x203, 3)).Put(60, Digits(0x47, 2)).Put(62, Digits(0x204, 3));
    return rs;
}

TEST_F(VeldaTest, StatusFrameMeasurements) {
    TDevice& d = Run(FullRS("2;", "8:;<=").Bytes());
    // Byte 8 ':' (0x3A) has bit 2 clear: kept as sent.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.state_bytes), 5), "8:;<=");
    EXPECT_EQ(d.state_bytes[5], 0);
    EXPECT_EQ(d.rs_flag_a, 0);
    EXPECT_EQ(d.rs_flag_b, 1);
    EXPECT_EQ(d.rs_flag_c, 0);
    EXPECT_EQ(d.reading_02, 0x101);
    EXPECT_EQ(d.voltage_1, 0x230);
    EXPECT_EQ(d.reading_09, 0x102);
    EXPECT_EQ(d.reading_03, 0x103);
    EXPECT_EQ(d.load_percent_1, 0x45);
    EXPECT_EQ(d.reading_34, 0x104);
    EXPECT_EQ(d.reading_31, 0x105);
    EXPECT_EQ(d.reading_11, 0x1234);
    EXPECT_EQ(d.reading_10, 0x56);
    EXPECT_EQ(d.remaining_minutes, 0x19);
    EXPECT_EQ(d.reading_15, 0x78);
}

struct StatusByteCase {
    const char* status; // frame bytes 7 to 11
    const char* stored; // state_bytes 0 to 4
    std::uint8_t flag_a, flag_b, flag_c;
};

class VeldaStatusBytesTest : public VeldaTest,
                             public ::testing::WithParamInterface<StatusByteCase> {};

TEST_P(VeldaStatusBytesTest, SecondStatusCharacterRuleAndFlags) {
    const StatusByteCase& c = GetParam();
    TDevice& d = Run(FullRS("2;", c.status).Bytes());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.state_bytes), 5), c.stored);
    // In every case here, flag_a follows bit 2 of the first status character, and flags b and c
    // follow bits 1 and 0 of the second.
    EXPECT_EQ(d.rs_flag_a, c.flag_a);
    EXPECT_EQ(d.rs_flag_b, c.flag_b);
    EXPECT_EQ(d.rs_flag_c, c.flag_c);
}

// '<' (0x3C) has bit 2 set, so bit 3 (0x08) is cleared and it is stored as '4' (0x34). '?' becomes
// '7' the same way, while ';' has bit 2 clear and is kept.
INSTANTIATE_TEST_SUITE_P(Cases, VeldaStatusBytesTest,
                         ::testing::Values(StatusByteCase{"8<000", "84000", 0, 0, 0},
                                           StatusByteCase{"8?000", "87000", 0, 1, 1},
                                           StatusByteCase{"8;000", "8;000", 0, 1, 1},
                                           StatusByteCase{"48000", "48000", 1, 0, 0},
                                           StatusByteCase{"<4000", "<4000", 1, 0, 0}));

struct MinutesCase {
    const char* digits;
    std::uint16_t minutes;
};

class VeldaMinutesTest : public VeldaTest, public ::testing::WithParamInterface<MinutesCase> {};

TEST_P(VeldaMinutesTest, RemainingMinutes) {
    // Overwrites offsets 38 to 40 of the full frame, the remaining-minutes field.
    TDevice& d = Run(FullRS("2;").Put(38, GetParam().digits).Bytes());
    EXPECT_EQ(d.remaining_minutes, GetParam().minutes);
}

INSTANTIATE_TEST_SUITE_P(Cases, VeldaMinutesTest,
                         ::testing::Values(MinutesCase{"???", 0xFFFF},
                                           MinutesCase{"?"
                                                       "?>",
                                                       0xFFE},
                                           MinutesCase{"000", 0}, MinutesCase{"019", 25}));

struct LengthCase {
    const char* length;
    bool voltages;
    bool three_phase;
};

class VeldaLengthTest : public VeldaTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(VeldaLengthTest, SecondAndThirdPhaseByL) {
    const LengthCase& c = GetParam();
    // Values left by an earlier frame must be cleared, not kept.
    dev->voltage_2 = dev->voltage_3 = dev->reading_04 = dev->load_percent_2 = 1;
    dev->reading_32 = dev->reading_05 = dev->load_percent_3 = dev->reading_33 = 1;
    // voltage_1 comes from the first part of the frame, so every length decodes it.
    TDevice& d = Run(FullRS(c.length).Bytes());
    EXPECT_EQ(d.voltage_2, c.voltages ? 0x231 : 0);
    EXPECT_EQ(d.voltage_3, c.voltages ? 0x232 : 0);
    EXPECT_EQ(d.reading_04, c.three_phase ? 0x201 : 0);
    EXPECT_EQ(d.load_percent_2, c.three_phase ? 0x46 : 0);
    EXPECT_EQ(d.reading_32, c.three_phase ? 0x202 : 0);
    EXPECT_EQ(d.reading_05, c.three_phase ? 0x203 : 0);
    EXPECT_EQ(d.load_percent_3, c.three_phase ? 0x47 : 0);
    EXPECT_EQ(d.reading_33, c.three_phase ? 0x204 : 0);
    EXPECT_EQ(d.voltage_1, 0x230);
}

INSTANTIATE_TEST_SUITE_P(Cases, VeldaLengthTest,
                         ::testing::Values(LengthCase{"24", false, false}, // 36
                                           LengthCase{"25", true, false},  // 37
                                           LengthCase{"2:", true, false},  // 42
                                           LengthCase{"2;", true, true},   // 43
                                           LengthCase{"??", true, true}));

// '8' (0x38) has bit 3 set and '0' (0x30) does not. reading_09 is zeroed again by the third frame
// rather than kept from the second.
TEST_F(VeldaTest, BatteryReadingOnlyWithBitThreeOfTheFirstStatusCharacter) {
    TDevice& d = Run(FullRS("2;", "08000").Bytes());
    EXPECT_EQ(d.reading_09, 0);
    Run(FullRS("2;", "88000").Bytes());
    EXPECT_EQ(d.reading_09, 0x102);
    Run(FullRS("2;", "08000").Bytes());
    EXPECT_EQ(d.reading_09, 0);
}

TEST_F(VeldaTest, ShortStatusFrameReadsEtxThenZeros) {
    // Only bytes 0 to 13; byte 14 is the ETX (0x03) and 15 on are zero.
    VeldaFrame rs("RS", "2;", 0);
    rs.Put(7, "88000").Put(12, "12");
    TDevice& d = Run(rs.Bytes());
    // reading_02 takes '1', '2' and the ETX: 256 + 32 + (3 − 48) = 243. voltage_1 reads three zero
    // bytes: −48·273 = −13104, which is 0xCCD0 in 16 bits.
    EXPECT_EQ(d.reading_02, static_cast<std::uint16_t>(1 * 256 + 2 * 16 + (0x03 - 0x30)));
    EXPECT_EQ(d.voltage_1, static_cast<std::uint16_t>(-0x30 * 256 - 0x30 * 16 - 0x30));
}

TEST_F(VeldaTest, ReadingFrameSetsPowersAndMarksCurrentsUnavailable) {
    // In an RE frame the three currents become 0xFFFF whatever the frame holds, and the powers
    // come from the four-digit fields at 23, 27 and 31.
    VeldaFrame re("RE");
    re.Put(23, Digits(0x1111, 4)).Put(27, Digits(0x2222, 4)).Put(31, Digits(0xFFFF, 4));
    TDevice& d = Run(re.Bytes());
    EXPECT_EQ(d.current_1, 0xFFFF);
    EXPECT_EQ(d.current_2, 0xFFFF);
    EXPECT_EQ(d.current_3, 0xFFFF);
    EXPECT_EQ(d.power_1, 0x1111);
    EXPECT_EQ(d.power_2, 0x2222);
    EXPECT_EQ(d.power_3, 0xFFFF);
}

// Builds 22 pairs of digit characters. The first counts up from 0x30 and the second counts down
// from 0x3F, both wrapping every 16 pairs.
std::string PackedPairs() {
    std::string pairs;
    for (int k = 0; k < 22; ++k) {
        pairs += static_cast<char>(0x30 + (k % 16));
        pairs += static_cast<char>(0x3F - (k % 16));
    }
    return pairs;
}

TEST_F(VeldaTest, CounterFramePacksPairsIntoBytes) {
    // 0x77 marks bytes the decoder leaves alone. Bytes 22 and 25 keep it, while 23 and 24 are
    // zeroed.
    memset(dev->state_text, 0x77, sizeof dev->state_text);
    VeldaFrame rc("RC");
    rc.Put(7, PackedPairs());
    TDevice& d = Run(rc.Bytes());
    // Each pair packs into one byte: the first character is shifted left by 4 and cut to 8 bits,
    // so its 0x30 adds nothing, then ORed with the low nibble of the second. Pair 1 is '1' and
    // '>', giving 0x10 | 0x0E = 0x1E.
    for (int k = 0; k < 22; ++k) {
        unsigned high = ((0x30 + (k % 16)) << 4) & 0xFF; // only the low nibble survives
        unsigned low = 0x0F - (k % 16);
        EXPECT_EQ(static_cast<unsigned char>(d.state_text[k]), high | low) << "byte " << k;
    }
    EXPECT_EQ(static_cast<unsigned char>(d.state_text[22]), 0x77); // not written
    EXPECT_EQ(d.state_text[23], 0);
    EXPECT_EQ(d.state_text[24], 0);
    EXPECT_EQ(static_cast<unsigned char>(d.state_text[25]), 0x77);
}

TEST_F(VeldaTest, CounterAndStatusFramesInOneBlock) {
    VeldaFrame rc("RC");
    rc.Put(7, PackedPairs());
    // Both frames in one block are decoded. '<' in the status is stored as '4' under the
    // second-character rule, and a first character of '2' gives "Standby".
    TDevice& d = Run(rc.Bytes() + FullRS("2;", "2<000").Bytes());
    EXPECT_EQ(static_cast<unsigned char>(d.state_text[1]), 0x1E);
    EXPECT_EQ(d.state_bytes[0], '2');
    EXPECT_EQ(d.state_bytes[1], '4');
    EXPECT_EQ(FIELD_TEXT(d, status_text), "Standby");
}

TEST_F(VeldaTest, RejectedFramesAreIgnored) {
    // Four copies, each broken in one header byte: no STX, 0x15 in place of the first kind letter,
    // an unknown kind letter, and a lower-case kind.
    TDevice before = *dev;
    std::string rs = FullRS("2;", "20000").Bytes();
    std::string no_stx = rs;
    no_stx[0] = 0x01;
    std::string nak = rs;
    nak[3] = 0x15;
    std::string unknown = rs;
    unknown[4] = 'X';
    std::string lower = rs;
    lower[3] = 'r';
    lower[4] = 's';
    TDevice& d = Run(no_stx + nak + unknown + lower);
    // state_bytes[0] keeps its starting value 8, the number and not the character, which the
    // status computation still reports as "On Line".
    EXPECT_EQ(d.state_bytes[0], 8);
    EXPECT_EQ(d.voltage_1, 0);
    // Only the status computation ran: the block behind the header is as before.
    const auto* now = reinterpret_cast<const unsigned char*>(&d);
    const auto* was = reinterpret_cast<const unsigned char*>(&before);
    EXPECT_EQ(memcmp(now + kStatusHeaderSize, was + kStatusHeaderSize,
                     kDeviceBlockSize - kStatusHeaderSize),
              0);
    EXPECT_EQ(FIELD_TEXT(d, status_text), "On Line");
    EXPECT_EQ(ready_status[kSlot], 1);
}

TEST_F(VeldaTest, FrameSplitOverTwoBlocksIsNotDecoded) {
    std::string rs = FullRS("2;", "20000").Bytes();
    // Each block is scanned on its own. The first part has no ETX and the second has no STX, so
    // neither holds a whole frame.
    TDevice& d = Run(rs.substr(0, 30));
    Run(rs.substr(30));
    EXPECT_EQ(d.state_bytes[0], 8);
    EXPECT_EQ(d.voltage_1, 0);
    EXPECT_EQ(FIELD_TEXT(d, status_text), "On Line");
}

TEST_F(VeldaTest, BlockWithoutEtxStillComputesStatusAndTurnsReady) {
    // f is the frame without its trailing ETX, cut here to 40 bytes.
    std::string rs = FullRS("2;", "20000").f.substr(0, 40);
    ASSERT_EQ(rs.size(), 40u);
    // Set beforehand so the test shows the call clears it.
    vorta_error = 1;
    TDevice& d = Run(rs);
    EXPECT_EQ(d.state_bytes[0], 8);
    EXPECT_EQ(d.voltage_1, 0);
    EXPECT_EQ(FIELD_TEXT(d, status_text), "On Line");
    EXPECT_EQ(FIELD_TEXT(d, hdr_status_text), "On Line");
    EXPECT_EQ(ready_status[kSlot], 1);
    EXPECT_EQ(vorta_error, 0);
}

TEST_F(VeldaTest, BytesAfterTheLastEtxAreDropped) {
    // The second frame is appended without its ETX, so its status '8' must not replace the '2'
    // from the first frame.
    std::string block = FullRS("2;", "20000").Bytes() + FullRS("2;", "80000").f;
    TDevice& d = Run(block);
    EXPECT_EQ(d.state_bytes[0], '2');
}

TEST_F(VeldaTest, FrameLongerThanTheFrameBufferIsDropped) {
    // A block beyond any receive buffer: a frame of 3000 bytes must neither
    // overrun the frame buffer nor be decoded; the frame after it is.
    std::string huge = FullRS("2;", "20000").f + std::string(3000 - 65, '9') + "\x03";
    std::string block = huge + FullRS("2;", "00000").Bytes();
    TDevice& d = Run(block);
    EXPECT_EQ(d.state_bytes[0], '0');
    EXPECT_EQ(FIELD_TEXT(d, status_text), "Standby");

    // The long frame alone changes nothing: state_bytes[0] stays '0' from the frame decoded before
    // it.
    Run(huge);
    EXPECT_EQ(d.state_bytes[0], '0');
}

class UndecodedTypeTest : public DeviceTest, public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(UndecodedTypeTest, RecordUntouchedButReady) {
    TDevice& dev = AddUnit(9, GetParam());
    memcpy(dev.status_text, "kept", 5);
    const TDevice before = dev;
    // Neither a VELDA block nor a KORAX block may change the record, yet the slot turns ready and
    // vorta_error, set to 2 here, is cleared.
    vorta_error = 2;
    std::string block = FullRS("2;", "20000").Bytes();
    Decode(9, Block(block));
    Decode(9, KoraxBlock{}.Put16(2, 100).Put8(31, 0x18).b);
    EXPECT_EQ(memcmp(&dev, &before, sizeof dev), 0);
    EXPECT_EQ(ready_status[9], 1);
    EXPECT_EQ(vorta_error, 0);
}

INSTANTIATE_TEST_SUITE_P(Types, UndecodedTypeTest,
                         ::testing::Values(kTypeVelda3, kTypeInvalid, std::uint8_t{0}));

} // namespace
