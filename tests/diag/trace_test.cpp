#include <chrono>
#include <cstring>
#include <ctime>

#include "diag/diag_fixture.h"

namespace {

using TraceTest = DataFolderTest;

TEST_F(TraceTest, ConsoleOnlyWritesNoFile) {
    bDebug = 1;
    printfc("console only\n");
    EXPECT_FALSE(Exists(kDebugLogName));
}

TEST_F(TraceTest, DebugLogStoresLineFeedsAsCrLf) {
    bDebugLog = 1;
    printfc("a\nb");
    printfc("\n\r");
    printfc_f("%s=%d\n", "x", 5);
    EXPECT_EQ(Read(kDebugLogName), "a\r\nb\r\n\rx=5\r\n");
}

TEST_F(TraceTest, NeitherSwitchWritesNothing) {
    k_monitor = 10;
    k_monitor1 = 10;
    printfc("nothing\n");
    EXPECT_FALSE(Exists(kDebugLogName));
}

TEST_F(TraceTest, FolderTooLongForThePathIsSilent) {
    bDebugLog = 1;
    std::string folder(kFolderSize - 5, 'x');
    std::snprintf(AllUserDir, sizeof AllUserDir, "%s/", folder.c_str());
    std::snprintf(ProgramDir, sizeof ProgramDir, "%s/", folder.c_str());
    char path[256];
    EXPECT_FALSE(DataFilePath(path, sizeof path, kDebugLogName));
    printfc("lost\n"); // must not write anywhere or overflow
}

TEST(TraceUtil, ShmallocReturnsZeroedBlocks) {
    auto* block = static_cast<unsigned char*>(SHmalloc(1284, 1, 7));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 1284; ++i) {
        ASSERT_EQ(block[i], 0) << i;
    }
    std::free(block);
    EXPECT_EQ(SHmalloc(0, 1, 0), nullptr);
}

TEST(TraceUtil, SleeppCountsWholeCalendarSeconds) {
    auto start = std::chrono::steady_clock::now();
    sleepp(1);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GT(took, std::chrono::milliseconds(1000));
    EXPECT_LE(took, std::chrono::milliseconds(2100));
    start = std::chrono::steady_clock::now();
    sleepp(0);
    EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1100));
}

} // namespace
