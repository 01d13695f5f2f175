/*
 * Tests for trace output and two small helpers. printfc writes to a debug log in the data folder
 * only when bDebugLog is set, storing each line feed as CR LF. Past kDebugLogLimit the log moves
 * to a backup, it is never written through a symbolic link, and it writes nothing when the folder
 * path does not fit. The TEST_F cases run in the DataFolderTest fixture, whose folder Exists and
 * Read look in. The TraceUtil tests stand alone and check SHmalloc zeroing and sleepp timing.
 */
#include <chrono>
#include <cstring>
#include <ctime>

#include "diag/diag_fixture.h"
#include "diag/event_log.h"

namespace {

using TraceTest = DataFolderTest;

TEST_F(TraceTest, ConsoleOnlyWritesNoFile) {
    // bDebug alone must leave no log file; only bDebugLog creates one.
    bDebug = 1;
    printfc("console only\n");
    EXPECT_FALSE(Exists(kDebugLogName));
}

TEST_F(TraceTest, DebugLogStoresLineFeedsAsCrLf) {
    bDebugLog = 1;
    printfc("a\nb");
    // The line feed becomes CR LF and the lone CR is kept as it is, so this call adds "\r\n\r"
    // ahead of the next call's "x=5\r\n".
    printfc("\n\r");
    printfc_f("%s=%d\n", "x", 5);
    EXPECT_EQ(Read(kDebugLogName), "a\r\nb\r\n\rx=5\r\n");
}

TEST_F(TraceTest, NeitherSwitchWritesNothing) {
    // Raising only the monitor levels, with neither bDebug nor bDebugLog set, must not create the
    // log.
    k_monitor = 10;
    k_monitor1 = 10;
    printfc("nothing\n");
    EXPECT_FALSE(Exists(kDebugLogName));
}

TEST_F(TraceTest, FolderTooLongForThePathIsSilent) {
    bDebugLog = 1;
    // A folder name this close to kFolderSize, plus its slash, leaves no room in the 256-byte path
    // for the log's name, so DataFilePath reports failure.
    std::string folder(kFolderSize - 5, 'x');
    std::snprintf(AllUserDir, sizeof AllUserDir, "%s/", folder.c_str());
    std::snprintf(ProgramDir, sizeof ProgramDir, "%s/", folder.c_str());
    char path[256];
    EXPECT_FALSE(DataFilePath(path, sizeof path, kDebugLogName));
    printfc("lost\n"); // must not write anywhere or overflow
}

// The debug log is bounded by the rule of "event.log": past the limit it
// moves to "debugkld.lo0", replacing an older one, and starts anew.
TEST_F(TraceTest, DebugLogRotatesOnlyPastTheLimit) {
    bDebugLog = 1;
    const std::string line = "trace line\n"; // stored with CR LF
    // "trace line\n" is 11 characters but takes 12 bytes in the file, because its LF gains a CR.
    const size_t stored = line.size() + 1;
    auto prefill = [&](size_t bytes) {
        std::ofstream out(dir_ / kDebugLogName, std::ios::binary | std::ios::trunc);
        out << std::string(bytes, 'z');
    };

    // Prefill to limit minus 12, so this write leaves the file at exactly kDebugLogLimit; reaching
    // the limit alone must not rotate.
    prefill(kDebugLogLimit - stored);
    printfc(line.c_str());
    EXPECT_EQ(std::filesystem::file_size(dir_ / kDebugLogName),
              static_cast<uintmax_t>(kDebugLogLimit));
    EXPECT_FALSE(Exists("debugkld.lo0"));

    {
        std::ofstream old(dir_ / "debugkld.lo0", std::ios::binary);
        old << "old backup";
    }
    // One byte more: this write passes the limit by one byte, which must trigger the move.
    prefill(kDebugLogLimit - stored + 1);
    printfc(line.c_str());
    EXPECT_FALSE(Exists(kDebugLogName));
    // The backup holds the prefill plus the new line, limit - 12 + 1 + 12 = limit + 1 bytes. So
    // the line is written before the move, and the older "old backup" is replaced.
    EXPECT_EQ(std::filesystem::file_size(dir_ / "debugkld.lo0"),
              static_cast<uintmax_t>(kDebugLogLimit + 1));
    // With no current log after the move, the next line starts a new file that holds only itself.
    printfc(line.c_str());
    EXPECT_EQ(Read(kDebugLogName), "trace line\r\n");
}

// A link planted under a log's name does not make the agent write through
// it: the file it points to stays as it was, and nothing else is written.
TEST_F(TraceTest, LogsAreNeverWrittenThroughALink) {
    const std::filesystem::path target = dir_ / "elsewhere.txt";
    {
        std::ofstream out(target, std::ios::binary);
        out << "precious";
    }
    for (const char* name : {kDebugLogName, kEventLogName}) {
        std::error_code ec;
        // Both log names link to the same target; where the system refuses links, the test is
        // skipped rather than failed.
        std::filesystem::create_symlink(target, dir_ / name, ec);
        if (ec)
            GTEST_SKIP() << "no symbolic links here: " << ec.message();
    }
    bDebugLog = 1;
    // Both logs are switched on, so a write is attempted through each link.
    INI.System.EventLog = 2;
    printfc("through the link\n");
    LogEvent("Start Lintavor", kEventCode);
    EXPECT_EQ(Read("elsewhere.txt"), "precious");
    // The links must also stay links, not be replaced by regular files.
    EXPECT_TRUE(std::filesystem::is_symlink(dir_ / kDebugLogName));
    EXPECT_TRUE(std::filesystem::is_symlink(dir_ / kEventLogName));
}

TEST(TraceUtil, ShmallocReturnsZeroedBlocks) {
    // Every one of the 1284 bytes must read zero, and the test releases the block with std::free.
    auto* block = static_cast<unsigned char*>(SHmalloc(1284, 1, 7));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 1284; ++i) {
        ASSERT_EQ(block[i], 0) << i;
    }
    std::free(block);
    // A zero size must yield a null pointer, not an empty block.
    EXPECT_EQ(SHmalloc(0, 1, 0), nullptr);
}

TEST(TraceUtil, SleeppCountsWholeCalendarSeconds) {
    // steady_clock is used so that a change of the wall clock during the wait does not skew the
    // measurement.
    auto start = std::chrono::steady_clock::now();
    sleepp(1);
    auto took = std::chrono::steady_clock::now() - start;
    // More than one full second must pass. The 2.1 s bound allows for a wait that runs to a
    // calendar-second boundary, plus scheduling slack.
    EXPECT_GT(took, std::chrono::milliseconds(1000));
    EXPECT_LE(took, std::chrono::milliseconds(2100));
    start = std::chrono::steady_clock::now();
    sleepp(0);
    // A zero count must return within about a second.
    EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1100));
}

} // namespace
