// Blocks of one unit decoded on several threads while answers are built
// from the record: each answer sees a whole status, never a mix. Run under
// ThreadSanitizer as well.
#include <atomic>
#include <thread>

#include "device_fixture.h"

namespace {

// Each snapshot is read under the slot lock and must be one of three whole states. The test fails
// on any other mix of header bits and text, or if decoding leaves vorta_error set.
TEST_F(DeviceTest, ConcurrentDecodingKeepsTheStatusConsistent) {
    constexpr int kSlot = 3;
    constexpr int kRounds = 2000;
    AddUnit(kSlot, kTypeKorax);
    const std::vector<unsigned char> on_line = KoraxBlock{}.Put16(2, 100).b;
    // Status byte 31 set to 0x10 turns the same rated block into "Low Battery !", so the two
    // writers keep switching the header between two states whose bits and text differ.
    const std::vector<unsigned char> low_battery = KoraxBlock{}.Put16(2, 100).Put8(31, 0x10).b;

    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::thread reader([&] {
        while (!done) {
            // The reader holds SM_DEV_LOCK[kSlot] for both fields, so the check holds only if
            // decoding writes summary bits and text under that same lock.
            std::lock_guard<std::mutex> lock(SM_DEV_LOCK[kSlot]);
            const TDevice& dev = *SM_DEV[kSlot];
            std::string text = DeviceTest::Text(dev.hdr_status_text, sizeof dev.hdr_status_text);
            // Zero bits with empty text is the record as added, before the first decode finishes.
            bool consistent = (dev.hdr_summary_bits == 0 && text == "On Line") ||
                              (dev.hdr_summary_bits == 0x10 && text == "Low Battery !") ||
                              (dev.hdr_summary_bits == 0 && text.empty());
            if (!consistent)
                ++mixed;
        }
    });
    auto writer = [&](const std::vector<unsigned char>& block) {
        for (int n = 0; n < kRounds; ++n)
            Decode(kSlot, block);
    };
    std::thread a(writer, on_line);
    std::thread b(writer, low_battery);
    // Decoding sets ready_status for the slot, so this thread writes the same element at the same
    // time; ThreadSanitizer reports it if the accesses race.
    std::thread c([] {
        for (int n = 0; n < kRounds; ++n)
            ready_status[kSlot] = 0;
    });
    a.join();
    b.join();
    c.join();
    // Set only after all three writers are joined, so the reader checks for the whole writing
    // phase.
    done = true;
    reader.join();
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(vorta_error, 0);
}

} // namespace
