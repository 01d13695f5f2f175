// Random blocks of every length a receive can hand over: the decoder must
// stay inside the record and leave its reserved bytes and identity alone.
#include <random>

#include "device_fixture.h"

namespace {

// Width of the guard zone on each side of the record. After all blocks every guard byte must still
// hold kGuardByte, so any write up to 256 bytes before or after the record is caught.
constexpr size_t kGuard = 256;
constexpr unsigned char kGuardByte = 0xA5;
// Each of the four type families decodes this many blocks from its own seeded generator.
constexpr int kBlocksPerFamily = 3000;
// Inclusive upper bound of a block's length. It fits the 16-bit length the decoder takes.
constexpr size_t kMaxBlock = 256;

// Reserved ranges of the device data block: nothing may write them.
struct Range {
    size_t first, last;
};
// Offsets into the record, with both ends inclusive. The record starts zeroed, so each byte in
// these ranges must still read zero after every block.
constexpr Range kReserved[] = {{32, 65},   {202, 215}, {326, 327}, {377, 385}, {403, 403},
                               {480, 487}, {505, 505}, {523, 523}, {537, 541}, {543, 547},
                               {556, 563}, {565, 621}, {624, 647}, {652, 657}, {672, 675}};

// Random bytes, with a good share of frame bytes so that VELDA frames of
// every kind start and end inside the blocks.
std::vector<unsigned char> RandomBlock(std::mt19937& rng) {
    static const char* const kKinds[] = {"GI", "GN", "RS", "RE", "RC"};
    std::uniform_int_distribution<size_t> length_of(0, kMaxBlock);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> pick(0, 99);
    // Per position, about 4 draws in 100 give an ETX (0x03), 4 in 100 start a 7-byte frame header,
    // 52 give a digit character from 0x30 to 0x3F, and the rest give any byte.
    std::vector<unsigned char> block(length_of(rng));
    for (size_t i = 0; i < block.size(); ++i) {
        int p = pick(rng);
        if (p < 4) {
            block[i] = 0x03;
        } else if (p < 8 && i + 7 < block.size()) {
            const char* kind = kKinds[pick(rng) % 5];
            // Header: STX, the characters '0' and '1', the two-letter kind, then two digit
            // characters. The 6 skipped here plus the loop's ++i land on the byte after the
            // header.
            block[i] = 0x02;
            block[i + 1] = '0';
            block[i + 2] = '1';
            block[i + 3] = static_cast<unsigned char>(kind[0]);
            block[i + 4] = static_cast<unsigned char>(kind[1]);
            block[i + 5] = static_cast<unsigned char>(0x30 + pick(rng) % 16);
            block[i + 6] = static_cast<unsigned char>(0x30 + pick(rng) % 16);
            i += 6;
        } else if (p < 60) {
            block[i] = static_cast<unsigned char>(0x30 + pick(rng) % 16);
        } else {
            block[i] = static_cast<unsigned char>(byte(rng));
        }
    }
    return block;
}

class RandomBlockTest : public DeviceTest, public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(RandomBlockTest, DecodingStaysInsideTheRecord) {
    constexpr int kSlot = 17;
    // The record sits between two guard zones in one vector, so stray writes land in memory the
    // test owns and can inspect.
    std::vector<unsigned char> storage(kGuard + sizeof(TDevice) + kGuard, kGuardByte);
    auto* dev = reinterpret_cast<TDevice*>(storage.data() + kGuard);
    // Zeroing gives every reserved byte, and configured_flag, the value checked at the end.
    memset(dev, 0, sizeof(TDevice));
    snprintf(dev->name, sizeof dev->name, "Guarded");
    memcpy(dev->ip_address, "10.0.0.1", 9);
    memcpy(dev->model_code, "KORAX01ABCDEFGHIJKLM", 20); // full, no NUL
    memcpy(dev->serial, "SN-0123456789ABC", 16);
    dev->device_type = GetParam();
    dev->connection = kConnectionGateway;
    dev->device_number = 42;
    dev->address = 7;
    dev->link_timeout = 60;
    dev->poll_interval = 5;
    dev->status_code = 255;
    // Registers the record in slot 17 of the device table, where the decoder finds it.
    SM_DEV[kSlot] = dev;
    const TDevice identity = *dev;

    // The seed is offset by the type value, so each family gets its own reproducible block
    // sequence.
    std::mt19937 rng(20240615u + GetParam());
    for (int n = 0; n < kBlocksPerFamily; ++n) {
        // Exactly the block's bytes: a read past its end is a fault.
        const std::vector<unsigned char> block = RandomBlock(rng);
        const std::vector<unsigned char> sent = block;
        // Cleared before each call, so the check below shows that this call set the slot ready
        // again, whatever the block held.
        ready_status[kSlot] = 0;
        // An empty block goes in as a null pointer with length 0. Blocks are at most 256 bytes, so
        // the cast keeps the whole length.
        analyze_datavorta(block.empty() ? nullptr : block.data(), kSlot, dev,
                          static_cast<std::uint16_t>(block.size()));
        // The decoder must not have written into the bytes it was handed.
        ASSERT_EQ(block, sent) << "block " << n;
        ASSERT_EQ(ready_status[kSlot], 1);
    }

    for (size_t i = 0; i < kGuard; ++i) {
        ASSERT_EQ(storage[i], kGuardByte) << "before the record, " << i;
        ASSERT_EQ(storage[kGuard + sizeof(TDevice) + i], kGuardByte) << "after the record, " << i;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(dev);
    for (const Range& r : kReserved)
        for (size_t off = r.first; off <= r.last; ++off)
            EXPECT_EQ(bytes[off], 0) << "reserved offset " << off;
    EXPECT_EQ(memcmp(dev->name, identity.name, sizeof dev->name), 0);
    EXPECT_EQ(memcmp(dev->ip_address, identity.ip_address, sizeof dev->ip_address), 0);
    EXPECT_EQ(memcmp(dev->model_code, identity.model_code, sizeof dev->model_code), 0);
    EXPECT_EQ(memcmp(dev->serial, identity.serial, sizeof dev->serial), 0);
    EXPECT_EQ(dev->device_type, identity.device_type);
    EXPECT_EQ(dev->connection, identity.connection);
    // Unary plus promotes the narrow fields to int, so a mismatch is printed as a number.
    EXPECT_EQ(+dev->device_number, +identity.device_number);
    EXPECT_EQ(dev->address, identity.address);
    EXPECT_EQ(+dev->link_timeout, +identity.link_timeout);
    EXPECT_EQ(+dev->poll_interval, +identity.poll_interval);
    EXPECT_EQ(dev->status_code, identity.status_code);
    // configured_flag started at zero, and no block may set it.
    EXPECT_EQ(dev->configured_flag, 0);
    // A NUL anywhere in status_text means it is still a terminated string after whatever the last
    // block produced.
    EXPECT_NE(memchr(dev->status_text, 0, sizeof dev->status_text), nullptr);

    // storage is freed when the test returns, so the slot must not keep pointing into it.
    SM_DEV[kSlot] = nullptr; // not the table's to free
}

// kTypeInvalid drives a type the decoder does not decode through the same blocks and checks.
INSTANTIATE_TEST_SUITE_P(Families, RandomBlockTest,
                         ::testing::Values(kTypeKorax, kTypeVelda, kTypeVelda3, kTypeInvalid));

} // namespace
