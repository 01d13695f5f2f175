// The real agent under gateway load: connection churn, silent and
// half-open connections, descriptor exhaustion.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "gateway/connection.h"
#include "load/load_util.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Descriptors and memory the agent may keep after the load has gone.
constexpr long kDescriptorMargin = 2;
constexpr long kResidentMarginKib = 1024;
constexpr int kClientThreads = 16;

class GatewayLoad : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(itest::TcpPortOpen(load::kGatewayPort)) << "port 799 is taken";
        load::RaiseDescriptorLimit(8192);
    }
    void Start(const std::vector<load::UnitSettings>& units) {
        data_.WriteIni("balvix.ini", load::BalvixIni(units));
        agent_ = load::StartAgent(data_.root.path());
        ASSERT_NE(agent_, nullptr) << "the agent does not listen on port 799";
    }
    void TearDown() override {
        if (agent_) {
            agent_->Signal(SIGINT);
            EXPECT_EQ(agent_->Wait(15s), 0);
        }
    }
    // Waits until the agent holds at most `count` descriptors; the last count.
    long SettledDescriptors(long count) const {
        long now = load::OpenDescriptors(agent_->pid());
        for (int i = 0; i < 50 && now > count; i++) {
            std::this_thread::sleep_for(100ms);
            now = load::OpenDescriptors(agent_->pid());
        }
        return now;
    }

    itest::DataFolder data_;
    std::unique_ptr<itest::Process> agent_;
};

struct ChurnResult {
    long asked = 0;    // 0x28
    long declined = 0; // 0x29
    long other = 0;    // any other byte
    long failed = 0;   // connection or reply failed
};

// `total` exchanges for `device` from kClientThreads threads at once.
ChurnResult Churn(unsigned device, long total) {
    std::atomic<long> next{0};
    std::atomic<long> asked{0}, declined{0}, other{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kClientThreads; t++) {
        threads.emplace_back([&] {
            while (next.fetch_add(1) < total) {
                const int reply = load::GatewayExchange(device);
                if (reply == 0x28)
                    asked++;
                else if (reply == 0x29)
                    declined++;
                else if (reply < 0)
                    failed++;
                else
                    other++;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    return {asked.load(), declined.load(), other.load(), failed.load()};
}

TEST_F(GatewayLoad, ConnectionChurnLeavesNothingBehind) {
    const long total = load::SizeFromEnv("QUORVANT_LOAD_CHURN", 2000);
    Start({{1, 30}});
    ASSERT_TRUE(load::MakeReady(1, 10s)) << agent_->Stdout().substr(0, 4000);

    // The warm-up lets the workers and the allocator reach their working size.
    const ChurnResult warm = Churn(1, 400);
    ASSERT_EQ(warm.failed + warm.other, 0);
    std::this_thread::sleep_for(500ms);
    const long fds_before = load::OpenDescriptors(agent_->pid());
    const long rss_before = load::ResidentKib(agent_->pid());
    ASSERT_GT(fds_before, 0);
    ASSERT_GT(rss_before, 0);

    const auto start = Clock::now();
    const ChurnResult r = Churn(1, total);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(r.asked + r.declined, total);
    EXPECT_EQ(r.other, 0) << "reply bytes other than 0x28 and 0x29";
    EXPECT_EQ(r.failed, 0);

    const long fds_after = SettledDescriptors(fds_before + kDescriptorMargin);
    const long rss_after = load::ResidentKib(agent_->pid());
    EXPECT_LE(std::labs(fds_after - fds_before), kDescriptorMargin);
    EXPECT_LE(rss_after - rss_before, kResidentMarginKib);
    EXPECT_TRUE(load::StatusAnswered(1, 2s));
    std::printf("churn: %ld exchanges in %.2f s (%ld x 0x28, %ld x 0x29, %ld failed); "
                "descriptors %ld -> %ld; VmRSS %ld -> %ld KiB\n",
                total, seconds, r.asked, r.declined, r.failed, fds_before, fds_after, rss_before,
                rss_after);
}

TEST_F(GatewayLoad, SilentAndHalfOpenConnectionsStarveNoUnit) {
    const long silent = load::SizeFromEnv("QUORVANT_LOAD_SILENT", 200);
    // Unit 1 keeps being served; unit 2 falls silent after two seconds.
    Start({{1, 30}, {2, 2}});
    ASSERT_TRUE(load::MakeReady(1, 10s));
    const long fds_before = load::OpenDescriptors(agent_->pid());

    std::vector<int> held;
    for (long i = 0; i < silent; i++) {
        const int fd = load::ConnectGateway();
        ASSERT_GE(fd, 0) << "connection " << i;
        held.push_back(fd);
    }
    // Connections that vanish in the middle of an identification.
    long vanished = 0;
    for (long i = 0; i < silent / 4; i++) {
        const int fd = load::ConnectGateway();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, "1", 1, MSG_NOSIGNAL), 1);
        close(fd);
        vanished++;
    }

    // While they are held, unit 2 becomes ready and then falls silent.
    ASSERT_TRUE(load::MakeReady(2, 10s));
    const auto silent_from = Clock::now();
    bool lost = false;
    int unit1_served = 0;
    double lost_after = 0;
    while (Clock::now() - silent_from < 6s) {
        if (load::GatewayExchange(1) == 0x28 && load::StatusAnswered(1, 1s))
            unit1_served++;
        const auto asked = Clock::now();
        if (!load::StatusAnswered(2, 300ms)) {
            lost = true;
            lost_after = std::chrono::duration<double>(asked - silent_from).count();
            break;
        }
    }
    EXPECT_TRUE(lost) << "unit 2 still answered after 6 s of silence";
    // KLDTimeout 2 counts whole seconds: the readiness goes after at most 3 s,
    // plus one supervision round (100 ms), one poll of the UDP server (250 ms)
    // and the slack of a loaded machine.
    EXPECT_LE(lost_after, 4.0);
    EXPECT_GT(unit1_served, 0);
    EXPECT_EQ(load::GatewayExchange(1), 0x28);
    EXPECT_TRUE(load::StatusAnswered(1, 2s));

    const long fds_held = load::OpenDescriptors(agent_->pid());
    for (int fd : held)
        close(fd);
    const long fds_after = SettledDescriptors(fds_before + kDescriptorMargin);
    // Beyond the cap each later connection (the vanished ones and the
    // exchanges of the test's own gateway, at most kLaterExchanges) may have
    // closed the silent connection idle longest to make room.
    constexpr long kLaterExchanges = 64;
    const long cap = static_cast<long>(kMaxGatewayConnections);
    const long kept = silent <= cap ? silent : cap - vanished - kLaterExchanges;
    EXPECT_GE(fds_held, fds_before + kept) << "the silent connections were not held";
    EXPECT_LE(std::labs(fds_after - fds_before), kDescriptorMargin);
    std::printf("silent: %ld held, %ld vanished mid-frame; unit 2 lost readiness after %.2f s; "
                "unit 1 served %d times meanwhile; descriptors %ld -> %ld -> %ld\n",
                silent, vanished, lost_after, unit1_served, fds_before, fds_held, fds_after);
}

// Starts the agent with a lowered descriptor limit, which it inherits; this
// process keeps its own.
std::unique_ptr<itest::Process> StartWithDescriptorLimit(const std::string& data, long limit) {
    rlimit saved{};
    if (getrlimit(RLIMIT_NOFILE, &saved) != 0)
        return nullptr;
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(limit);
    if (setrlimit(RLIMIT_NOFILE, &low) != 0)
        return nullptr;
    std::unique_ptr<itest::Process> agent = load::StartAgent(data);
    setrlimit(RLIMIT_NOFILE, &saved);
    return agent;
}

// One peer opens far more idle connections than the agent keeps while the
// real gateway goes on with its exchanges: none of them waits, and the
// descriptors come back once the peer gives up.
TEST_F(GatewayLoad, IdleConnectionsCannotLockTheGatewayOut) {
    constexpr long kAgentDescriptors = 1024;
    constexpr auto kExchangeLimit = 2s;
    const long idle = load::SizeFromEnv("QUORVANT_LOAD_IDLE", 1000);
    data_.WriteIni("balvix.ini", load::BalvixIni({{1, 30}}));
    agent_ = StartWithDescriptorLimit(data_.root.path(), kAgentDescriptors);
    ASSERT_NE(agent_, nullptr);
    ASSERT_TRUE(load::MakeReady(1, 10s));
    std::this_thread::sleep_for(300ms);
    const long fds_before = load::OpenDescriptors(agent_->pid());
    const long rss_before = load::ResidentKib(agent_->pid());

    std::atomic<bool> holding{true};
    std::atomic<long> exchanges{0}, failed{0};
    std::atomic<long> worst_ms{0};
    std::thread gateway([&] {
        // Goes on a while after the last idle connection was opened.
        auto stop_at = Clock::time_point::max();
        while (Clock::now() < stop_at) {
            if (!holding && stop_at == Clock::time_point::max())
                stop_at = Clock::now() + 3s;
            const auto start = Clock::now();
            const int reply = load::GatewayExchange(1);
            const long ms = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
                    .count());
            exchanges++;
            if (reply != 0x28)
                failed++;
            long worst = worst_ms.load();
            while (ms > worst && !worst_ms.compare_exchange_weak(worst, ms)) {
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    std::vector<int> held;
    long refused = 0;
    for (long i = 0; i < idle; i++) {
        const int fd = load::ConnectGateway();
        if (fd < 0)
            refused++;
        else
            held.push_back(fd);
    }
    std::this_thread::sleep_for(1s);
    const long fds_held = load::OpenDescriptors(agent_->pid());
    holding = false;
    gateway.join();

    EXPECT_GT(exchanges.load(), 0);
    EXPECT_EQ(failed.load(), 0) << "of " << exchanges.load() << " exchanges";
    EXPECT_LE(worst_ms.load(), std::chrono::milliseconds(kExchangeLimit).count());
    EXPECT_LE(fds_held, fds_before + static_cast<long>(kMaxGatewayConnections) + 1)
        << "more connections open than the cap";
    EXPECT_TRUE(load::StatusAnswered(1, 2s));

    for (int fd : held)
        close(fd);
    const long fds_after = SettledDescriptors(fds_before + kDescriptorMargin);
    const long rss_after = load::ResidentKib(agent_->pid());
    EXPECT_LE(std::labs(fds_after - fds_before), kDescriptorMargin);
    std::printf("idle: %ld connections opened (%ld refused), limit %ld; %ld exchanges, %ld "
                "failed, worst %ld ms; descriptors %ld -> %ld -> %ld; VmRSS %ld -> %ld KiB\n",
                idle, refused, kAgentDescriptors, exchanges.load(), failed.load(), worst_ms.load(),
                fds_before, fds_held, fds_after, rss_before, rss_after);
}

TEST_F(GatewayLoad, DescriptorExhaustionDoesNotSpin) {
    constexpr long kAgentDescriptors = 64;
    constexpr long kOverLimit = 40;
    data_.WriteIni("balvix.ini", load::BalvixIni({{1, 30}}));
    // The agent inherits the lowered limit; this process keeps its own.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = kAgentDescriptors;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    agent_ = load::StartAgent(data_.root.path());
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_NE(agent_, nullptr);
    ASSERT_TRUE(load::MakeReady(1, 10s));

    const long fds_before = load::OpenDescriptors(agent_->pid());
    std::vector<int> held;
    for (long i = 0; i < kAgentDescriptors + kOverLimit - fds_before; i++) {
        const int fd = load::ConnectGateway();
        if (fd >= 0)
            held.push_back(fd);
    }
    std::this_thread::sleep_for(500ms);
    const long fds_exhausted = load::OpenDescriptors(agent_->pid());
    EXPECT_GE(fds_exhausted, kAgentDescriptors - 2) << "the limit was not reached";

    const long ticks_start = load::CpuTicks(agent_->pid());
    const auto wall_start = Clock::now();
    std::this_thread::sleep_for(5s);
    const long ticks = load::CpuTicks(agent_->pid()) - ticks_start;
    const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
    const double cpu = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    EXPECT_LT(cpu, 0.05 * wall) << "the agent spins while out of descriptors";

    for (int fd : held)
        close(fd);
    const auto resume_start = Clock::now();
    bool resumed = false;
    while (!resumed && Clock::now() - resume_start < 10s)
        resumed = load::GatewayExchange(1) == 0x28;
    EXPECT_TRUE(resumed);
    EXPECT_TRUE(load::StatusAnswered(1, 2s));
    std::printf("exhaustion: limit %ld, %zu connections, descriptors %ld -> %ld; CPU %.3f s in "
                "%.2f s; service back after %.2f s\n",
                kAgentDescriptors, held.size(), fds_before, fds_exhausted, cpu, wall,
                std::chrono::duration<double>(Clock::now() - resume_start).count());
}

} // namespace
