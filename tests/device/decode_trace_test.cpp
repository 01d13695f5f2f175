// What the decoder writes to the trace: read back from the debug log.
#include "device_fixture.h"
#include "diag/comm_trace.h"
#include "service/folders.h"
#include "support/temp_folder.h"

namespace {

class DecodeTraceTest : public DeviceTest {
  protected:
    // The base reset comes first, then the temporary folder becomes the data folder and the debug
    // log is switched on, so Log() reads what decoding wrote in this test alone.
    void SetUp() override {
        DeviceTest::SetUp();
        dir_.UseAsDataFolder();
        bDebugLog = 1;
    }
    std::string Log() const { return dir_.Read(kDebugLogName); }
    // Matches may overlap because each search restarts one character past the last match: "aa"
    // occurs twice in "aaa".
    static size_t Count(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
            ++n;
        return n;
    }
    support::TempFolder dir_{"device"};
};

TEST_F(DecodeTraceTest, EachFrameKindIsTracedOncePerFrame) {
    AddUnit(6, kTypeVelda);
    // One block holds five known frame kinds plus an unknown "RX"; RS carries the length field
    // "2;" instead of the default "00".
    VeldaFrame rc("RC"), rs("RS", "2;"), gi("GI"), gn("GN"), re("RE"), bad("RX");
    Decode(6, Block(rc.Bytes() + rs.Bytes() + gi.Bytes() + gn.Bytes() + re.Bytes() + bad.Bytes()));
    const std::string log = Log();
    EXPECT_EQ(Count(log, "R/C..."), 1u);
    EXPECT_EQ(Count(log, "R/S..."), 1u);
    // The CR LF before G/I is part of the match, so the frame's trace must start on a new line.
    EXPECT_EQ(Count(log, "\r\nG/I..."), 1u);
    EXPECT_EQ(Count(log, "G/N..."), 1u);
    EXPECT_EQ(Count(log, "R/E..."), 1u);
    // Six frames are decoded, yet the analysis line appears once, so it is written once for the
    // block.
    EXPECT_EQ(Count(log, "Analisi dati ricevuti...OK!"), 1u);
    // Below communication level 2 there is no receive line.
    EXPECT_EQ(Count(log, "Receive RS TCP DATA"), 0u);
}

TEST_F(DecodeTraceTest, KoraxBlockIsTracedAroundTheComputation) {
    AddUnit(1, kTypeKorax);
    Decode(1, KoraxBlock{}.b);
    // For a KORAX block the whole log is that single line, with no per-frame entries.
    EXPECT_EQ(Log(), "Analisi dati ricevuti...OK!");
}

TEST_F(DecodeTraceTest, UndecodedFamiliesWriteNothing) {
    // A unit of kTypeInvalid leaves the log empty, without even the analysis line.
    AddUnit(1, kTypeInvalid);
    Decode(1, KoraxBlock{}.b);
    EXPECT_EQ(Log(), "");
}

TEST_F(DecodeTraceTest, ReceiveLineBoundsAFullName) {
    TDevice& dev = AddUnit(6, kTypeKorax);
    memcpy(dev.name, "ABCDEFGHIJKLMNOPQRST", 20); // fills the field: no NUL
    dev.address = 'X';                            // the byte after the name
    // With these two monitor values the receive line is written, unlike the first test, where none
    // appears.
    k_monitor = 1;
    k_monitor1 = 2;
    Decode(6, KoraxBlock{}.b);
    const std::string log = Log();
    // The bracketed name stops after the twenty name characters, so the 'X' stored right after the
    // unterminated field never shows up inside the brackets.
    EXPECT_NE(log.find("Receive RS TCP DATA (VORTA) packet for device 6 [ABCDEFGHIJKLMNOPQRST] "
                       "- index in SM_DEV: 6 ... "),
              std::string::npos)
        << log;
}

} // namespace
