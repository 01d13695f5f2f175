// The real agent's UDP server under a flood, its pace of six datagrams per
// pass, and an agent whose log files cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sys/mount.h>
#include <thread>

#include "load/load_util.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// How much VmRSS may grow over its value at 2 s into the flood, both at its peak and at the
// flood's end.
constexpr long kResidentMarginKib = 1024;
// The agent's answer lengths: error, status, identification, browse, data.
const std::set<std::size_t> kAnswerLengths = {19, 97, 143, 264, 692};
// Offset of the byte that marks a datagram as an answer. The flood also sends a request with this
// byte set to 1.
constexpr std::size_t kRrOffset = 14;
constexpr int kDatagramsPerPass = 6;
constexpr unsigned kLongTimeoutS = 3600;

// Each test gets a fresh data folder with one unit, device 1. An agent is started on it and has
// already answered a status query before the test body runs.
class UdpLoad : public ::testing::Test {
  protected:
    void SetUp() override {
        // The agent must bind the gateway port itself. If the port were taken, the tests would
        // talk to some other process.
        ASSERT_FALSE(itest::TcpPortOpen(load::kGatewayPort)) << "port 799 is taken";
        // The unit is fed once: its data must not time out during a long flood.
        data_.WriteIni("balvix.ini", load::BalvixIni({{1, kLongTimeoutS}}));
        agent_ = load::StartAgent(data_.root.path());
        ASSERT_NE(agent_, nullptr);
        ASSERT_TRUE(load::MakeReady(1, 10s));
    }
    void TearDown() override {
        if (agent_) {
            // SIGINT asks for the normal shutdown, whose exit code must be 0 within 15 s.
            agent_->Signal(SIGINT);
            EXPECT_EQ(agent_->Wait(15s), 0);
        }
    }
    itest::DataFolder data_;
    std::unique_ptr<itest::Process> agent_;
};

// An answer the agent is specified to send: one of the five known lengths, with byte 14 at 1 and
// byte 15 at 0. Any other datagram received during the flood fails the test.
bool Specified(const std::vector<unsigned char>& datagram) {
    return kAnswerLengths.count(datagram.size()) == 1 && datagram[kRrOffset] == 1 &&
           datagram[kRrOffset + 1] == 0;
}

// The requests of the flood: valid ones and every kind of invalid one.
std::vector<std::vector<unsigned char>> FloodMix() {
    // A 16-byte header. The request code sits little-endian in bytes 0 and 1, the device in bytes
    // 2 and 3, byte 6 is set to 1 and byte 14 takes rr.
    auto header = [](std::uint16_t ident, std::uint16_t dev, std::uint16_t rr) {
        std::vector<unsigned char> h(16, 0);
        h[0] = static_cast<unsigned char>(ident & 0xFF);
        h[1] = static_cast<unsigned char>(ident >> 8);
        h[2] = static_cast<unsigned char>(dev & 0xFF);
        h[3] = static_cast<unsigned char>(dev >> 8);
        h[6] = 1;
        h[14] = static_cast<unsigned char>(rr);
        return h;
    };
    // Example: 0x0103 becomes bytes 0x03 0x01. Its first byte alone equals kGetStatus, so only a
    // reader that takes the two bytes as a whole sees an unknown request.
    std::vector<std::vector<unsigned char>> mix = {
        header(load::kGetStatus, 1, 0),
        header(load::kGetIdentif, 1, 0),
        header(load::kGetDevData, 1, 0),
        header(load::kGetBrowseData, 1, 0),
        header(77, 1, 0),                       // unknown request: the error answer
        header(load::kGetStatus, 9, 0),         // unknown unit
        header(load::kGetStatus, 0xFFFF, 0),    // no single unit
        header(load::kGetStatus, 1, 1),         // an answer, not a request
        header(0x0103, 1, 0),                   // code compared in full
        {},                                     // empty
        {0x03},                                 // one byte
        std::vector<unsigned char>(3000, 0x03), // longer than any request
    };
    // The fixed seed gives the same four noise datagrams, 1 to 300 bytes each, on every run, so a
    // failure repeats.
    std::mt19937 random(7);
    for (int i = 0; i < 4; i++) {
        std::vector<unsigned char> noise(1 + random() % 300);
        for (auto& b : noise)
            b = static_cast<unsigned char>(random());
        mix.push_back(noise);
    }
    return mix;
}

TEST_F(UdpLoad, FloodGetsOnlySpecifiedAnswersAndMemoryStaysFlat) {
    // The flood lasts 10 s unless QUORVANT_LOAD_FLOOD_S sets another number.
    const long seconds = load::SizeFromEnv("QUORVANT_LOAD_FLOOD_S", 10);
    constexpr int kPerSecond = 3000;
    constexpr auto kBatch = 10ms;
    const auto mix = FloodMix();
    load::UdpClient flood;

    std::atomic<bool> done{false};
    std::atomic<long> received{0}, unspecified{0};
    // Collects answers on the flood's own socket while the main thread sends. The 100 ms limit
    // lets it notice done soon after it is set.
    std::thread receiver([&] {
        std::vector<unsigned char> datagram;
        while (!done) {
            if (!flood.Receive(datagram, 100ms))
                continue;
            received++;
            if (!Specified(datagram))
                unspecified++;
        }
    });

    long sent = 0;
    long rss_at_2s = -1;
    long rss_max = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    // Each 10 ms batch sends 3000 / 100 = 30 datagrams, cycling through the 16 of the mix. next
    // advances by fixed steps, so a late batch is followed by shorter sleeps and the pace stays
    // near 3000 a second.
    for (auto next = start; Clock::now() < end; next += kBatch) {
        for (int i = 0; i < kPerSecond / 100; i++)
            flood.SendRaw(mix[static_cast<std::size_t>(sent++) % mix.size()]);
        const long rss = load::ResidentKib(agent_->pid());
        // The baseline is the first reading taken at or after 2 s. Readings before it count toward
        // neither the baseline nor the peak.
        if (rss_at_2s < 0 && Clock::now() - start >= 2s)
            rss_at_2s = rss;
        if (rss_at_2s >= 0)
            rss_max = std::max(rss_max, rss);
        std::this_thread::sleep_until(next + kBatch);
    }
    const auto flood_end = Clock::now();
    const long rss_end = load::ResidentKib(agent_->pid());
    // Bytes still waiting in the agent's receive queue when sending stops. This value is only
    // printed.
    const long queued = load::UdpQueuedBytes(load::kAgentUdpPort);
    const double flood_s = std::chrono::duration<double>(flood_end - start).count();

    // The agent works through what its queue still holds.
    bool answered = false;
    // Status queries from new clients, each waiting up to 1 s, repeated until one is answered or
    // 15 s have passed since the flood stopped.
    while (!answered && Clock::now() - flood_end < 15s)
        answered = load::StatusAnswered(1, 1s);
    const double answered_after = std::chrono::duration<double>(Clock::now() - flood_end).count();
    done = true;
    receiver.join();

    EXPECT_TRUE(agent_->Running());
    EXPECT_TRUE(answered) << "no answer within 15 s of the flood's end";
    EXPECT_GT(received.load(), 0);
    EXPECT_EQ(unspecified.load(), 0);
    // Example: 20000 KiB at 2 s and a peak of 21500 KiB is a growth of 1500 KiB, over the 1024 KiB
    // margin, so the test fails.
    EXPECT_LE(rss_max - rss_at_2s, kResidentMarginKib);
    EXPECT_LE(rss_end - rss_at_2s, kResidentMarginKib);
    std::printf("flood: %ld datagrams in %.1f s (%.0f/s), %ld answers back (%.1f/s), %ld "
                "unspecified; VmRSS %ld KiB at 2 s, max %ld, %ld at the end; %ld bytes queued "
                "at the end, answered %.2f s after the flood\n",
                sent, flood_s, sent / flood_s, received.load(), received.load() / flood_s,
                unspecified.load(), rss_at_2s, rss_max, rss_end, queued, answered_after);
}

// Twelve requests at once: the answers come in passes of at most six, one
// pass every 250 ms.
TEST_F(UdpLoad, AtMostSixAnswersPerPass) {
    constexpr int kRequests = 12;
    constexpr int kRounds = 3;
    // Answers of one pass leave back to back; passes are 250 ms apart.
    constexpr auto kPassGap = 100ms;
    for (int round = 0; round < kRounds; round++) {
        // Each round uses a new client and so a new ephemeral port.
        load::UdpClient client;
        const auto sent_at = Clock::now();
        for (int i = 0; i < kRequests; i++)
            client.SendRequest(load::kGetStatus, 1);
        std::vector<Clock::time_point> arrivals;
        std::vector<unsigned char> datagram;
        // Stops at twelve answers or at the first 2 s without one. A missing answer fails the
        // ASSERT below.
        while (static_cast<int>(arrivals.size()) < kRequests && client.Receive(datagram, 2s)) {
            arrivals.push_back(Clock::now());
            EXPECT_TRUE(Specified(datagram));
        }
        ASSERT_EQ(static_cast<int>(arrivals.size()), kRequests);
        // The first arrival opens pass one, and each gap over 100 ms opens the next. Example: six
        // answers back to back, 250 ms, then six more gives {6, 6}.
        std::vector<int> passes{1};
        for (std::size_t i = 1; i < arrivals.size(); i++) {
            if (arrivals[i] - arrivals[i - 1] > kPassGap)
                passes.push_back(0);
            passes.back()++;
        }
        std::string shown;
        for (int n : passes)
            shown += std::to_string(n) + " ";
        // Twelve answers cannot fit in one pass of six, so at least two passes must show.
        EXPECT_GE(passes.size(), 2u) << shown;
        for (int n : passes)
            EXPECT_LE(n, kDatagramsPerPass) << shown;
        const auto ms = [&](Clock::time_point t) {
            return std::chrono::duration<double, std::milli>(t - sent_at).count();
        };
        std::printf("pass: %d requests answered in passes of %s(first at %.0f ms, last at %.0f "
                    "ms)\n",
                    kRequests, shown.c_str(), ms(arrivals.front()), ms(arrivals.back()));
    }
}

// The agent with log files it cannot write: it keeps serving and stops cleanly.
void ServesWithoutItsLogs(const std::string& profile) {
    auto agent = load::StartAgent(profile, {"-log"});
    ASSERT_NE(agent, nullptr);
    // MakeReady needs the unit to answer a status query, which shows the agent still serves
    // without its logs. On failure the first 4000 characters of its standard output are shown.
    EXPECT_TRUE(load::MakeReady(1, 10s)) << agent->Stdout().substr(0, 4000);
    EXPECT_TRUE(agent->Running());
    agent->Signal(SIGINT);
    EXPECT_EQ(agent->Wait(15s), 0) << agent->Stderr();
}

TEST(UnwritableLogs, LogPathsAreFolders) {
    ASSERT_FALSE(itest::TcpPortOpen(load::kGatewayPort)) << "port 799 is taken";
    itest::DataFolder data;
    data.WriteIni("balvix.ini", load::BalvixIni({{1, 30}}));
    // A folder in place of each log file makes opening that path for writing fail.
    std::filesystem::create_directory(data.balvix() + "/debugkld.log");
    std::filesystem::create_directory(data.balvix() + "/event.log");
    ServesWithoutItsLogs(data.root.path());
    // The agent must leave the folder standing rather than put a file in its place.
    EXPECT_TRUE(std::filesystem::is_directory(data.balvix() + "/event.log"));
}

TEST(UnwritableLogs, DataFolderOnAFullFileSystem) {
    ASSERT_FALSE(itest::TcpPortOpen(load::kGatewayPort)) << "port 799 is taken";
    support::TempFolder root;
    const std::string folder = root.path() + "/Balvix";
    std::filesystem::create_directory(folder);
    // Mounting needs privilege. Without it the test is skipped, not failed.
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // Unmounted on every way out, before the temporary folder is removed.
    struct Unmount {
        std::string path;
        // MNT_DETACH unmounts even while the mount is still in use.
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{folder};
    {
        // The configuration is written before the filler, while there is still room for it.
        std::ofstream ini(folder + "/balvix.ini", std::ios::binary);
        ini << load::BalvixIni({{1, 30}});
    }
    {
        // Fills the file system to its last block.
        std::ofstream filler(folder + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        // 64 blocks of 4096 bytes make 256 KiB, four times the 64 KiB mount, so a write fails
        // first. Flushing each block makes that failure show on the stream and end the loop.
        for (int i = 0; i < 64 && filler.write(block.data(), block.size()); i++)
            filler.flush();
    }
    // The profile is the temporary root, whose Balvix folder is the full tmpfs.
    ServesWithoutItsLogs(root.path());
}

} // namespace
