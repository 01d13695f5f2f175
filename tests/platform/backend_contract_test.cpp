// Behaviour that both platform backends owe the agent, checked through the
// interface only, so that the same cases run on Linux and under Windows.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

// A port above the ephemeral range of both systems' defaults is unlikely
// to be taken; the agent's own ports are far below.
constexpr unsigned short kTestPortBase = 47311;

std::uint32_t Ipv4(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
    const unsigned char bytes[4] = {a, b, c, d};
    std::uint32_t network_order;
    std::memcpy(&network_order, bytes, sizeof(network_order));
    return network_order;
}

std::uint16_t PortNetworkOrder(unsigned short port) {
    // The high byte goes first, so port 9108 (0x2394) is held in memory as 0x23 then 0x94.
    const unsigned char bytes[2] = {static_cast<unsigned char>(port >> 8),
                                    static_cast<unsigned char>(port & 0xFF)};
    std::uint16_t network_order;
    std::memcpy(&network_order, bytes, sizeof(network_order));
    return network_order;
}

std::string TempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr) {
        dir = std::getenv("TEMP");
    }
    // With neither TMPDIR nor TEMP set, the file goes in the current directory.
    std::string path = dir != nullptr ? dir : ".";
    char unique[64];
    // The calling thread's id is appended to the name, so threads running the same test at once
    // use different paths.
    std::snprintf(unique, sizeof(unique), "/%s.%lu", name, plat::CurrentThreadId());
    return path + unique;
}

TEST(PlatformFolders, ProgramDirKeepsDriveAndFolderWithTrailingSeparator) {
    struct Case {
        const char* argv0;
        const char* expected;
    };
    // The expected result is everything up to and including the last separator, or empty when
    // argv0 has no separator or is empty.
    const Case cases[] = {
        {"dir/sub/prog", "dir/sub/"},
        {"/abs/prog", "/abs/"},
        {"prog", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        // The buffer starts filled, so an implementation that returns true without writing fails
        // the comparison, including for the empty expectations.
        char out[64] = "garbage";
        EXPECT_TRUE(plat::ProgramDirOf(c.argv0, out, sizeof(out))) << c.argv0;
        EXPECT_STREQ(c.expected, out) << c.argv0;
    }
}

TEST(PlatformFolders, ProgramDirThatDoesNotFitIsRefused) {
    char out[8];
    // The folder part "longfolder/" plus its terminator needs more than eight bytes, so the call
    // must fail rather than truncate.
    EXPECT_FALSE(plat::ProgramDirOf("longfolder/prog", out, sizeof(out)));
}

TEST(PlatformFolders, ProgramFullPathNamesAnExistingFile) {
    char path[512];
    ASSERT_TRUE(plat::ProgramFullPath(path, sizeof(path)));
    EXPECT_TRUE(plat::FileExists(path)) << path;
    char tiny[4];
    EXPECT_FALSE(plat::ProgramFullPath(tiny, sizeof(tiny)));
}

TEST(PlatformFolders, AllUsersProductDirEndsInTheProductFolder) {
    char out[256];
    ASSERT_TRUE(plat::AllUsersProductDir(out, sizeof(out)));
    size_t length = std::strlen(out);
    // The length must exceed eight so that out + length - 7 stays inside the string.
    ASSERT_GT(length, 8u);
    // This compares the six characters just before the final separator with the product folder's
    // name.
    EXPECT_EQ(0, std::strncmp(out + length - 7, "Balvix", 6)) << out;
    char last = out[length - 1];
    EXPECT_TRUE(last == '/' || last == '\\') << out;

    // The buffer starts non-empty so that the test can check the refusal also clears it.
    char small[4] = "xyz";
    EXPECT_FALSE(plat::AllUsersProductDir(small, sizeof(small)));
    EXPECT_STREQ("", small);
}

TEST(PlatformVersion, OsNameIsNeverEmptyAndIsBounded) {
    // The codes 99 and 42 lie outside the listed ones, so an unknown code must still give some
    // name.
    for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 99, 42}) {
        char name[64] = {};
        plat::OsName(code, name, sizeof(name));
        EXPECT_GT(std::strlen(name), 0u) << code;
        char cut[4];
        // Filling the buffer with 'x' and no terminator means strlen stays below four only if
        // OsName truncates and terminates the name itself.
        std::memset(cut, 'x', sizeof(cut));
        plat::OsName(code, cut, sizeof(cut));
        EXPECT_LT(std::strlen(cut), sizeof(cut)) << code;
    }
}

// A started thread's id is the one the thread sees as its own, on both
// backends, so that it can be handed to PostQuit.
TEST(PlatformThreads, StartedThreadRunsAndJoins) {
    // Both fields are atomic because the started thread writes them while the test thread reads
    // them.
    struct Seen {
        std::atomic<int> ran{0};
        std::atomic<unsigned long> own_id{0};
    } seen;
    plat::Thread thread;
    ASSERT_TRUE(plat::ThreadStart(
        thread,
        [](void* arg) -> unsigned {
            auto* s = static_cast<Seen*>(arg);
            s->own_id = plat::CurrentThreadId();
            s->ran.store(7);
            return 0;
        },
        &seen));
    // The id must already be filled in when ThreadStart returns, and it must differ from the
    // caller's own id.
    EXPECT_NE(0ul, thread.id);
    EXPECT_NE(plat::CurrentThreadId(), thread.id);
    plat::ThreadJoin(thread);
    EXPECT_EQ(7, seen.ran.load());
    // Once the thread has joined, the id it saw for itself must equal the one ThreadStart
    // reported.
    EXPECT_EQ(seen.own_id.load(), thread.id);
    plat::ThreadClose(thread);
    // ThreadClose must reset the handle, so a closed Thread is not mistaken for a live one.
    EXPECT_EQ(nullptr, thread.handle);
}

// The message loop ends when another thread posts the quit, also when the
// quit is posted before the loop has started waiting.
TEST(PlatformThreads, PostQuitEndsTheMessageLoopOfTheNamedThread) {
    // With no delay, the quit can arrive before MessageLoopRun has begun waiting. With 100 ms, the
    // loop is most likely already waiting.
    for (unsigned delay_ms : {0u, 100u}) {
        struct Shared {
            std::atomic<unsigned long> loop_id{0};
            std::atomic<int> loop_done{0};
        } shared;
        plat::Thread loop;
        ASSERT_TRUE(plat::ThreadStart(
            loop,
            [](void* arg) -> unsigned {
                auto* s = static_cast<Shared*>(arg);
                s->loop_id = plat::CurrentThreadId();
                plat::MessageLoopRun();
                s->loop_done = 1;
                return 0;
            },
            &shared));
        // Poll until the thread has published its id. That id is set just before MessageLoopRun,
        // so the zero-delay pass still races the start of the loop.
        while (shared.loop_id.load() == 0) {
            plat::SleepMs(1);
        }
        ASSERT_EQ(shared.loop_id.load(), loop.id);
        plat::SleepMs(delay_ms);
        plat::PostQuit(loop.id);
        // If the quit were lost, the loop would not end and this join would block.
        plat::ThreadJoin(loop);
        plat::ThreadClose(loop);
        EXPECT_EQ(1, shared.loop_done.load()) << delay_ms;
    }
}

TEST(PlatformThreads, ProcessorCountIsPositive) {
    EXPECT_GE(plat::ProcessorCount(), 1u);
}

TEST(PlatformFiles, SharedFileIsCreatedOnlyWhenNew) {
    std::string path = TempPath("quorvant-shared");
    // Any file left by an earlier run is removed; the result is ignored because the file is
    // usually absent.
    std::remove(path.c_str());
    EXPECT_FALSE(plat::FileExists(path.c_str()));
    ASSERT_TRUE(plat::CreateSharedFile(path.c_str()));
    EXPECT_TRUE(plat::FileExists(path.c_str()));
    // A second create of an existing path must fail, which is what makes creation happen only when
    // the file is new.
    EXPECT_FALSE(plat::CreateSharedFile(path.c_str()));

    // Opening with a separate stdio handle and writing shows the file was left closed and
    // writable.
    std::FILE* file = std::fopen(path.c_str(), "ab");
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(3u, std::fwrite("abc", 1, 3, file));
    std::fclose(file);
    EXPECT_EQ(0, std::remove(path.c_str()));
}

TEST(PlatformErrors, SystemErrorTextHasNoLineEnd) {
    // The folder in this path is never created, so creating a file inside it fails with a system
    // error.
    std::string missing = TempPath("quorvant-missing-folder") + "/file";
    EXPECT_FALSE(plat::CreateSharedFile(missing.c_str()));
    // The error is read straight after the failing call, before another call can replace it.
    int error = plat::LastSystemError();
    EXPECT_NE(0, error);
    char text[256];
    plat::SystemErrorText(error, text, sizeof(text));
    size_t length = std::strlen(text);
    ASSERT_GT(length, 0u);
    // Trailing CR and LF must be trimmed from the system's message.
    EXPECT_NE('\n', text[length - 1]);
    EXPECT_NE('\r', text[length - 1]);

    // An eight-byte buffer forces truncation, and the result must still be terminated inside it.
    char cut[8];
    plat::SystemErrorText(error, cut, sizeof(cut));
    EXPECT_LT(std::strlen(cut), sizeof(cut));
}

TEST(PlatformSockets, Ipv4TextAndLookups) {
    char text[20];
    plat::Ipv4Text(Ipv4(192, 168, 10, 254), text, sizeof(text));
    EXPECT_STREQ("192.168.10.254", text);

    char address[20] = "garbage";
    // A dotted address is not looked up, so the buffer is cleared to empty, replacing "garbage".
    plat::FirstIpv4Of("10.1.2.3", address, sizeof(address));
    EXPECT_STREQ("", address) << "a dotted name is not looked up";
    plat::FirstIpv4Of("localhost", address, sizeof(address));
    EXPECT_EQ(0, std::strncmp(address, "127.", 4)) << address;
}

class PlatformUdp : public ::testing::Test {
  protected:
    // The socket library is started before any socket is made. started_ records this because a
    // failed ASSERT returns from SetUp early, yet TearDown still runs.
    void SetUp() override {
        plat::SocketLibInfo info;
        ASSERT_TRUE(plat::SocketLibStart(info));
        started_ = true;
        receiver_ = plat::UdpCreate();
        sender_ = plat::UdpCreate();
        ASSERT_NE(0, receiver_);
        ASSERT_NE(0, sender_);
        // UdpBind returns 0 on success; the first free port among twenty from the base is used. If
        // none is free, port_ stays 0 and the next check fails.
        for (unsigned short port = kTestPortBase; port < kTestPortBase + 20; ++port) {
            if (plat::UdpBind(receiver_, port) == 0) {
                port_ = port;
                break;
            }
        }
        ASSERT_NE(0, port_);
        // Datagrams go to loopback, on the bound port in network order.
        to_.addr = Ipv4(127, 0, 0, 1);
        to_.port = PortNetworkOrder(port_);
    }
    void TearDown() override {
        plat::SocketClose(receiver_);
        plat::SocketClose(sender_);
        if (started_) {
            plat::SocketLibStop();
        }
    }
    // Waits up to a second for a datagram to arrive.
    bool WaitReadable() {
        // 100 polls 10 ms apart give about one second.
        for (int i = 0; i < 100; ++i) {
            if (plat::UdpReadable(receiver_)) {
                return true;
            }
            plat::SleepMs(10);
        }
        return false;
    }

    bool started_ = false;
    plat::Socket receiver_ = 0;
    plat::Socket sender_ = 0;
    unsigned short port_ = 0;
    plat::Ipv4Peer to_;
};

TEST_F(PlatformUdp, DatagramsOfEverySizeAreReceivedOrRefused) {
    unsigned char nothing[16];
    plat::Ipv4Peer from;
    // Before anything is sent, nothing is readable, and UdpReceive returns -1 at once instead of
    // waiting.
    EXPECT_FALSE(plat::UdpReadable(receiver_));
    EXPECT_EQ(-1, plat::UdpReceive(receiver_, nothing, sizeof(nothing), from))
        << "receiving never blocks";

    struct Case {
        size_t sent;
        size_t buffer;
        long expected;
    };
    // expected is the received length, or -2 when the datagram is longer than the buffer; a
    // 17-byte datagram into 16 bytes gives -2.
    const Case cases[] = {
        {5, 16, 5},
        {0, 16, 0},   // an empty datagram is still a datagram
        {16, 16, 16}, // exactly the buffer
        {17, 16, -2}, // longer than the buffer: dropped
    };
    unsigned char payload[32];
    // The payload bytes all differ, so a shifted or partial copy fails the memcmp.
    for (size_t i = 0; i < sizeof(payload); ++i) {
        payload[i] = static_cast<unsigned char>(0xA0 + i);
    }
    for (const Case& c : cases) {
        // UdpSend returns the bytes sent, including 0 for the empty datagram.
        ASSERT_EQ(static_cast<long>(c.sent), plat::UdpSend(sender_, payload, c.sent, to_));
        ASSERT_TRUE(WaitReadable()) << c.sent;
        unsigned char buffer[32] = {};
        plat::Ipv4Peer peer;
        long got = plat::UdpReceive(receiver_, buffer, c.buffer, peer);
        EXPECT_EQ(c.expected, got) << c.sent;
        if (got >= 0) {
            EXPECT_EQ(0, std::memcmp(payload, buffer, c.sent));
            EXPECT_EQ(to_.addr, peer.addr);
            // The sender was never bound, yet its datagram carries a port, so the peer port must
            // be non-zero.
            EXPECT_NE(0, peer.port);
        }
        // Each datagram is consumed whole, including the dropped oversized one, so nothing is left
        // for the next case.
        EXPECT_FALSE(plat::UdpReadable(receiver_)) << "nothing left after " << c.sent;
    }
}

TEST_F(PlatformUdp, ReplyReachesTheSendersAddress) {
    const unsigned char request[3] = {1, 2, 3};
    ASSERT_EQ(3, plat::UdpSend(sender_, request, sizeof(request), to_));
    ASSERT_TRUE(WaitReadable());
    unsigned char buffer[8];
    plat::Ipv4Peer peer;
    // The peer filled in here is used unchanged as the reply's destination.
    ASSERT_EQ(3, plat::UdpReceive(receiver_, buffer, sizeof(buffer), peer));

    const unsigned char answer[2] = {9, 8};
    ASSERT_EQ(2, plat::UdpSend(receiver_, answer, sizeof(answer), peer));
    bool arrived = false;
    // This is the same one-second wait as WaitReadable, but on the sender's socket.
    for (int i = 0; i < 100 && !arrived; ++i) {
        arrived = plat::UdpReadable(sender_);
        if (!arrived) {
            plat::SleepMs(10);
        }
    }
    ASSERT_TRUE(arrived);
    plat::Ipv4Peer back;
    ASSERT_EQ(2, plat::UdpReceive(sender_, buffer, sizeof(buffer), back));
    EXPECT_EQ(9, buffer[0]);
    EXPECT_EQ(8, buffer[1]);
}

} // namespace
