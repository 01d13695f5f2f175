/*
 * Tests the event log. FormatEventLine lays out one line from a text, an event code and a std::tm.
 * LogEvent and Log_event append such lines to the event log in the data folder when
 * INI.System.EventLog allows it. Once a write takes the file past kEventLogLimit, the file is
 * moved to "event.lo0", and logging into a missing folder creates nothing.
 */
#include <cstring>

#include "diag/diag_fixture.h"
#include "diag/event_log.h"

namespace {

std::tm March5th2016() {
    std::tm t{};
    t.tm_year = 116;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    return t;
}

TEST(EventLine, LayoutByCode) {
    char out[256];
    FormatEventLine(out, sizeof out, "Start Lintavor", 99, March5th2016());
    // The time stamp is followed by 21 columns. They are blank for codes 99 and 90, while code 5
    // fills the last three with "05 " before the text.
    EXPECT_STREQ(out, "05.03.2016 14:05:09                     Start Lintavor\n");
    FormatEventLine(out, sizeof out, "x", 5, March5th2016());
    EXPECT_STREQ(out, "05.03.2016 14:05:09                  05 x\n");
    FormatEventLine(out, sizeof out, "y", 90, March5th2016());
    EXPECT_STREQ(out, "05.03.2016 14:05:09                     y\n");
}

using EventLogTest = DataFolderTest;

TEST_F(EventLogTest, LevelDecidesWhetherAnythingIsWritten) {
    INI.System.EventLog = 0;
    LogEvent("off", kEventCode);
    Log_event("off", kEventCode);
    EXPECT_FALSE(Exists(kEventLogName));

    INI.System.EventLog = 2;
    LogEvent("Start Lintavor", kEventCode);
    Log_event("Stop service Lintavor", kEventCode);
    std::string log = Read(kEventLogName);
    // Each written line is 19 stamp characters, 21 columns, then the text and "\r\n". That gives
    // 40 + 16 = 56 bytes for the first line and 40 + 23 = 63 for the second, 119 in all.
    const size_t stamp = std::strlen("05.03.2016 14:05:09") + 21;
    EXPECT_EQ(log.size(), stamp + std::strlen("Start Lintavor\r\n") + stamp +
                              std::strlen("Stop service Lintavor\r\n"));
    EXPECT_NE(log.find("                     Start Lintavor\r\n"), std::string::npos);
    EXPECT_NE(log.find("                     Stop service Lintavor\r\n"), std::string::npos);
}

TEST_F(EventLogTest, RotatesOnlyPastTheLimit) {
    INI.System.EventLog = 2;
    const std::string text = "Start Lintavor";
    // 56 bytes: 40 before the text, 14 for the text and 2 for "\r\n".
    const size_t line = std::strlen("05.03.2016 14:05:09                     Start Lintavor\r\n");
    auto prefill = [&](size_t bytes) {
        std::ofstream out(dir_ / kEventLogName, std::ios::binary | std::ios::trunc);
        out << std::string(bytes, 'z');
    };

    // Ending at exactly the limit keeps the file.
    prefill(kEventLogLimit - line);
    LogEvent(text.c_str(), kEventCode);
    EXPECT_EQ(std::filesystem::file_size(dir_ / kEventLogName),
              static_cast<uintmax_t>(kEventLogLimit));
    EXPECT_FALSE(Exists("event.lo0"));

    // One byte more moves it to the backup, replacing an older one; the next
    // event starts a new file.
    {
        std::ofstream old(dir_ / "event.lo0", std::ios::binary);
        old << "old backup";
    }
    prefill(kEventLogLimit - line + 1);
    LogEvent(text.c_str(), kEventCode);
    EXPECT_FALSE(Exists(kEventLogName));
    // The backup holds the prefilled file plus the new line, limit + 1 bytes, so the move happens
    // after the line is written. The older backup's content is gone.
    EXPECT_EQ(std::filesystem::file_size(dir_ / "event.lo0"),
              static_cast<uintmax_t>(kEventLogLimit + 1));
    LogEvent(text.c_str(), kEventCode);
    // The next event starts a new file holding just its one 56-byte line.
    EXPECT_EQ(std::filesystem::file_size(dir_ / kEventLogName), line);
}

TEST_F(EventLogTest, MissingFolderFailsSilently) {
    INI.System.EventLog = 2;
    // Appending "" gives the path a trailing separator. Both folders then point at a subfolder
    // that does not exist.
    std::string missing = (dir_ / "absent" / "").string();
    std::snprintf(AllUserDir, sizeof AllUserDir, "%s", missing.c_str());
    std::snprintf(ProgramDir, sizeof ProgramDir, "%s", missing.c_str());
    LogEvent("lost", kEventCode);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "absent"));
    // Called with a null first argument; the test only requires that it returns.
    AddStrToLog(nullptr, "ignored", kEventLogLimit, kEventCode);
}

} // namespace
