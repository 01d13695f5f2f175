/*
 * Tests the communication trace. FormatCommLine builds one time-stamped line from a std::tm. The
 * dump functions write received or sent bytes into the debug log in a data folder, gated by
 * k_monitor and k_monitor1. DumpTest turns the debug log on and reads the file back after each
 * call, dropping the header line so the clock stays out of the comparison. Byte entries are an
 * arrow plus two hex digits, and each dump line ends in "\r\n\r".
 */
#include <cstring>
#include <vector>

#include "diag/diag_fixture.h"

namespace {

// The month is given 1-based and stored 0-based in tm_mon. The line layout does not print the
// year.
std::tm At(int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = 116;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

TEST(CommLine, LayoutIsMonthBackslashDayTimeAndText) {
    char out[256];
    FormatCommLine(out, sizeof out, "abc", At(3, 5, 14, 5, 9));
    // Expected: a space, two-digit month, backslash, two-digit day, the time, two spaces, the
    // text, two spaces and a newline.
    EXPECT_STREQ(out, " 03\\05 14:05:09  abc  \n");
    FormatCommLine(out, sizeof out, "x", At(12, 9, 0, 0, 0));
    EXPECT_EQ(std::strncmp(out, " 12\\09 ", 7), 0) << out;
}

TEST(CommLine, LongTextIsCutNotOverflowed) {
    std::string text(1000, 'y');
    // The buffer is only a little larger than kCommLineSize, so 1000 characters of text must be
    // cut, leaving the result NUL-terminated inside it.
    char out[kCommLineSize + 8];
    FormatCommLine(out, sizeof out, text.c_str(), At(1, 1, 1, 1, 1));
    EXPECT_LT(std::strlen(out), sizeof out);
}

class DumpTest : public DataFolderTest {
  protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        bDebugLog = 1;
    }
    // The log without the time-stamped line (which carries the clock).
    std::string DumpLines() {
        std::string log = Read(kDebugLogName);
        // "hdr  \r\n" is 7 characters, so the dump starts right after it. With no header line, the
        // whole log is returned.
        size_t header = log.find("hdr  \r\n");
        return header == std::string::npos ? log : log.substr(header + 7);
    }
    std::vector<unsigned char> Bytes(size_t n) {
        std::vector<unsigned char> v(n);
        for (size_t i = 0; i < n; ++i) {
            // Byte i holds i, so each dumped entry shows its own index.
            v[i] = static_cast<unsigned char>(i);
        }
        return v;
    }
    static std::string Entries(const char* arrow, size_t from, size_t to) {
        std::string s;
        char e[8];
        for (size_t i = from; i < to; ++i) {
            // Each entry is the arrow and two upper-case hex digits: five characters including the
            // NUL, which fits in e.
            std::snprintf(e, sizeof e, "%s%02X", arrow, static_cast<unsigned>(i));
            s += e;
        }
        return s;
    }
};

struct DumpCase {
    int level1;
    size_t length;
    unsigned char direction;
    std::string expected;
};

TEST_F(DumpTest, PacketDumpLinesByLevel) {
    const std::vector<DumpCase> cases = {
        // 40 bytes at level 3: 17 entries, then 13 and the cut mark.
        {3, 40, kDumpReceived,
         Entries("<-", 0, 17) + "\r\n\r" + Entries("<-", 17, 30) + " ...\r\n\r"},
        // Level 4: everything, in lines of 17.
        {4, 40, kDumpReceived,
         Entries("<-", 0, 17) + "\r\n\r" + Entries("<-", 17, 34) + "\r\n\r" +
             Entries("<-", 34, 40) + "\r\n\r"},
        // 17 bytes sent: a full line, then a line with only the line end.
        {4, 17, kDumpSent, Entries("->", 0, 17) + "\r\n\r" + "\r\n\r"},
    };
    for (const auto& c : cases) {
        // The log is removed before each case so DumpLines sees only that case's output.
        std::filesystem::remove(dir_ / kDebugLogName);
        k_monitor = 3;
        k_monitor1 = static_cast<std::uint8_t>(c.level1);
        auto data = Bytes(c.length);
        comm_dump_packet("hdr", data.data(), data.size(), c.direction);
        EXPECT_EQ(DumpLines(), c.expected) << "level " << c.level1 << " length " << c.length;
    }
}

TEST_F(DumpTest, LowLevelsWriteLinesButNoDump) {
    // At k_monitor 2 the header line is still written, but no byte entries are.
    k_monitor = 2;
    k_monitor1 = 4;
    auto data = Bytes(20);
    comm_dump_packet("hdr", data.data(), data.size(), kDumpReceived);
    std::string log = Read(kDebugLogName);
    EXPECT_NE(log.find("hdr"), std::string::npos);
    EXPECT_EQ(log.find("<-"), std::string::npos) << log;
    EXPECT_EQ(cnt_byte, 0); // collected and ended all the same

    std::filesystem::remove(dir_ / kDebugLogName);
    k_monitor = 0;
    // With k_monitor 0 the status line is not written, and no log file is created.
    zapis_stat_com("quiet");
    EXPECT_FALSE(Exists(kDebugLogName));
}

TEST_F(DumpTest, ByteValuesAndMaskedPassword) {
    k_monitor = 3;
    const unsigned char packet[] = {0x0A, 0xFF, 0x12, 0x34};
    // The bytes at positions 2 and 3 come out as 00 instead of 0x12 and 0x34.
    comm_dump_limited("hdr", packet, sizeof packet, 25, 2, 3, kDumpSent);
    EXPECT_EQ(DumpLines(), "->0A->FF->00->00\r\n\r");
    std::filesystem::remove(dir_ / kDebugLogName);
    // detail_monitor adds one entry per call, and kDumpEnd closes the line and writes it out.
    detail_monitor(0x0A, kDumpReceived);
    detail_monitor(0, kDumpEnd);
    EXPECT_EQ(Read(kDebugLogName), "<-0A\r\n\r");
}

} // namespace
