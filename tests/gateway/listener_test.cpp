// The listener, the workers and the accept thread against real loopback
// connections.
#include <chrono>
#include <functional>
#include <thread>

#include "gateway_fixture.h"
#include "platform/platform.h"

namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

class LinkTest : public GatewayTest {
  protected:
    void StartLink() {
        g_nVortaPort = 0;
        ASSERT_EQ(open_vorta_port(), 0);
        port_ = VortaListenPort();
        ASSERT_NE(port_, 0);
        ASSERT_EQ(StartAcceptThread(), 0u);
    }

    tcp::socket Connect() {
        tcp::socket socket(client_io_);
        socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_));
        return socket;
    }

    static void Send(tcp::socket& socket, const std::vector<unsigned char>& bytes) {
        asio::write(socket, asio::buffer(bytes));
    }

    // One byte from the agent, or false when none came within `wait`.
    bool ReadByte(tcp::socket& socket, unsigned char& out, std::chrono::milliseconds wait = 5s) {
        bool done = false;
        asio::error_code result;
        std::size_t got = 0;
        socket.async_read_some(asio::buffer(&out, 1),
                               [&](const asio::error_code& ec, std::size_t n) {
                                   done = true;
                                   result = ec;
                                   got = n;
                               });
        client_io_.restart();
        client_io_.run_for(wait);
        if (!done) {
            socket.cancel();
            client_io_.restart();
            client_io_.run();
            return false;
        }
        return !result && got == 1;
    }

    static bool WaitFor(const std::function<bool()>& condition,
                        std::chrono::milliseconds limit = 10s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // True when the agent closed the connection within `wait`: a read
    // ends with end-of-file or a reset instead of data or a time-out.
    bool ClosedByAgent(tcp::socket& socket, std::chrono::milliseconds wait = 5s) {
        bool done = false;
        asio::error_code result;
        unsigned char byte = 0;
        socket.async_read_some(asio::buffer(&byte, 1),
                               [&](const asio::error_code& ec, std::size_t) {
                                   done = true;
                                   result = ec;
                               });
        client_io_.restart();
        client_io_.run_for(wait);
        if (!done) {
            socket.cancel();
            client_io_.restart();
            client_io_.run();
            return false;
        }
        return result == asio::error::eof || result == asio::error::connection_reset;
    }

    asio::io_context client_io_;
    unsigned short port_ = 0;
};

TEST_F(LinkTest, SocketLibraryAndWorkersStartOnce) {
    ASSERT_EQ(InitWinsock(), 0);
    EXPECT_EQ(WinsockInitialized, 2);
    EXPECT_EQ(g_nThreads, static_cast<int>(2 * plat::ProcessorCount()));
    EXPECT_EQ(g_phWorkerThreads.size(), static_cast<std::size_t>(g_nThreads));
    asio::io_context* port = WorkerPort();
    ASSERT_NE(port, nullptr);

    EXPECT_EQ(InitWinsock(), 0);
    EXPECT_EQ(WorkerPort(), port);
    EXPECT_EQ(g_phWorkerThreads.size(), static_cast<std::size_t>(g_nThreads));
}

TEST_F(LinkTest, CleanUpWithoutConnectionsEndsTheWorkers) {
    ASSERT_EQ(InitWinsock(), 0);
    CleanUp();
    EXPECT_TRUE(g_phWorkerThreads.empty());
    EXPECT_EQ(ClientListSize(), 0u);

    ReleaseLinkResources();
    ReleaseLinkResources(); // nothing is released twice
    EXPECT_EQ(WorkerPort(), nullptr);
    EXPECT_EQ(WinsockInitialized, 0);
    EXPECT_EQ(InitWinsock(), 0) << "a later start works again";
}

TEST_F(LinkTest, AcceptThreadWithoutListeningSocketTearsTheLinkDown) {
    ASSERT_EQ(InitWinsock(), 0);
    EXPECT_EQ(StartAcceptThread(), 1u);
    EXPECT_EQ(WorkerPort(), nullptr);
    EXPECT_FALSE(g_hAcceptEvent.has_value());
    EXPECT_EQ(g_hAcceptThread.handle, nullptr);
    EXPECT_EQ(WinsockInitialized, 0);
}

TEST_F(LinkTest, SecondListenerOnTheSamePortFails) {
    StartLink();
    std::unique_ptr<TListenSocket> second = vorta_open(port_);
    EXPECT_EQ(second, nullptr);
}

TEST_F(LinkTest, ExchangeOverLoopback) {
    AddUnit({.slot = 3, .number = 12, .ip_address = "127.0.0.1"});
    StartLink();
    tcp::socket gateway = Connect();
    Send(gateway, Ident(12));
    unsigned char reply = 0;
    ASSERT_TRUE(ReadByte(gateway, reply));
    EXPECT_EQ(reply, kVortaMark);

    Send(gateway, Data(40));
    ASSERT_TRUE(WaitFor([] { return ready_status[3] == 1; }));
    EXPECT_EQ(ClientListSize(), 1u);

    // After its data frame the connection is only watched for the close:
    // what arrives is discarded, unanswered.
    ready_status[3] = 0;
    Send(gateway, Ident(12));
    EXPECT_FALSE(ReadByte(gateway, reply, 300ms));
    Send(gateway, Data(40));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ready_status[3], 0);

    gateway.close();
    EXPECT_TRUE(WaitFor([] { return ClientListSize() == 0; }));
}

TEST_F(LinkTest, StrangerIsDeclinedAndItsDataDropped) {
    AddUnit({.slot = 3, .number = 12, .ip_address = "10.1.1.1"});
    StartLink();
    tcp::socket gateway = Connect();
    Send(gateway, Ident(12));
    unsigned char reply = 0;
    ASSERT_TRUE(ReadByte(gateway, reply));
    EXPECT_EQ(reply, kVortaNoData);
    Send(gateway, Data(40));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ready_status[3], 0);
    EXPECT_EQ(timer_lastconn[3], 0);
}

TEST_F(LinkTest, IdentificationsAreAnsweredUntilTheDataFrame) {
    AddUnit({.slot = 3, .number = 12, .poll_interval = 60});
    StartLink();
    tcp::socket gateway = Connect();
    for (int i = 0; i < 5; i++) {
        Send(gateway, Ident(12));
        unsigned char reply = 0;
        ASSERT_TRUE(ReadByte(gateway, reply)) << i;
        EXPECT_EQ(reply, kVortaNoData) << i;
    }
    EXPECT_EQ(timer_lastconn[3], g_test_now);
}

TEST_F(LinkTest, GatewayClosingAtOnceIsFreed) {
    StartLink();
    for (int i = 0; i < 20; i++) {
        tcp::socket gateway = Connect();
        gateway.close();
    }
    EXPECT_TRUE(WaitFor([] { return ClientListSize() == 0; }));
}

// The end of the link before the process ends, while gateways are connected
// (one half-way through its exchange, one silent): afterwards no worker or
// accept thread of the link is left, the gateways' connections are closed
// and the port can be bound again at once.
TEST_F(LinkTest, EndLinkStopsEveryThreadAndClosesEverySocket) {
    AddUnit({.slot = 3, .number = 12, .ip_address = "127.0.0.1"});
    StartLink();
    tcp::socket exchanging = Connect();
    Send(exchanging, Ident(12));
    unsigned char reply = 0;
    ASSERT_TRUE(ReadByte(exchanging, reply));
    tcp::socket silent = Connect();
    ASSERT_TRUE(WaitFor([] { return ClientListSize() == 2; }));

    EndLink();
    EXPECT_TRUE(g_phWorkerThreads.empty());
    EXPECT_EQ(g_hAcceptThread.handle, nullptr);
    EXPECT_FALSE(g_hAcceptEvent.has_value());
    EXPECT_EQ(WorkerPort(), nullptr);
    EXPECT_EQ(active_vorta_socket.load(), nullptr);
    EXPECT_EQ(ClientListSize(), 0u);
    for (tcp::socket* gateway : {&exchanging, &silent}) {
        asio::error_code result;
        bool done = false;
        gateway->async_read_some(asio::buffer(&reply, 1),
                                 [&](const asio::error_code& ec, std::size_t) {
                                     done = true;
                                     result = ec;
                                 });
        client_io_.restart();
        client_io_.run_for(5s);
        EXPECT_TRUE(done && result) << "the agent kept a gateway's connection open";
    }
    EXPECT_NE(vorta_open(port_), nullptr) << "the port is still taken";

    EndLink(); // nothing is ended twice
    EXPECT_TRUE(g_phWorkerThreads.empty());
}

// Many gateways at once, opened and closed repeatedly: every connection is
// freed and nothing of the link stays open afterwards.
TEST_F(LinkTest, ManyConcurrentConnectionsLeaveNothingBehind) {
    constexpr int kConnections = 200;
    constexpr int kRounds = 3;
    AddUnit({.slot = 3, .number = 12});
    {
        // The clients' own reactor stays open: start it before counting.
        tcp::socket warm_up(client_io_);
        warm_up.open(tcp::v4());
    }
    std::size_t before = 0;
    const bool counted = plat::OpenDescriptorCount(before);
    StartLink();

    for (int round = 0; round < kRounds; round++) {
        std::vector<tcp::socket> gateways;
        for (int i = 0; i < kConnections; i++)
            gateways.push_back(Connect());
        for (int i = 0; i < kConnections; i += 2)
            Send(gateways[i], Ident(12));
        for (int i = 0; i < kConnections; i += 2) {
            unsigned char reply = 0;
            ASSERT_TRUE(ReadByte(gateways[i], reply)) << "round " << round << " gateway " << i;
            ASSERT_EQ(reply, kVortaMark);
            Send(gateways[i], Data(40));
        }
        ASSERT_TRUE(WaitFor([] { return ClientListSize() == kConnections; }))
            << "round " << round << ": " << ClientListSize() << " accepted";
        for (tcp::socket& gateway : gateways)
            gateway.close();
        ASSERT_TRUE(WaitFor([] { return ClientListSize() == 0; }))
            << "round " << round << ": " << ClientListSize() << " left";
    }
    EXPECT_EQ(ready_status[3], 1);

    GatewayReset();
    if (!counted)
        GTEST_SKIP() << "the system does not count the process's descriptors";
    std::size_t after = 0;
    ASSERT_TRUE(plat::OpenDescriptorCount(after));
    EXPECT_EQ(after, before);
}

// A connection on which nothing arrives for longer than the idle limit is
// closed and freed, wherever its exchange stands; one that keeps talking
// within the limit stays.
TEST_F(LinkTest, IdleConnectionsAreClosedWhereverTheExchangeStands) {
    constexpr auto kIdle = 300ms;
    struct Case {
        const char* name;
        int identifications; // answered before the silence
        bool data_frame;     // the data frame was sent before the silence
    };
    const Case cases[] = {
        {"silent from the start", 0, false},
        {"silent after the reply", 1, false},
        {"silent after its data frame", 1, true},
    };
    AddUnit({.slot = 3, .number = 12});
    g_ConnectionLimits.idle = kIdle;
    StartLink();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tcp::socket gateway = Connect();
        for (int i = 0; i < c.identifications; i++) {
            Send(gateway, Ident(12));
            unsigned char reply = 0;
            ASSERT_TRUE(ReadByte(gateway, reply));
        }
        if (c.data_frame)
            Send(gateway, Data(40));
        const auto silent_from = std::chrono::steady_clock::now();
        ASSERT_TRUE(ClosedByAgent(gateway, 5s));
        EXPECT_GE(std::chrono::steady_clock::now() - silent_from, kIdle);
        EXPECT_TRUE(WaitFor([] { return ClientListSize() == 0; }));
    }

    // Identifications every third of the limit keep the connection open
    // well past the limit.
    tcp::socket talking = Connect();
    for (int i = 0; i < 6; i++) {
        Send(talking, Ident(12));
        unsigned char reply = 0;
        ASSERT_TRUE(ReadByte(talking, reply)) << "identification " << i;
        std::this_thread::sleep_for(kIdle / 3);
    }
    EXPECT_EQ(ClientListSize(), 1u);
}

// At the cap the connection idle longest makes room: the real gateway's
// exchange completes, and only one silent connection is lost.
TEST_F(LinkTest, AtTheCapTheLongestIdleConnectionMakesRoom) {
    constexpr std::size_t kCap = 4;
    AddUnit({.slot = 3, .number = 12});
    g_ConnectionLimits.max_open = kCap;
    StartLink();
    std::vector<tcp::socket> silent;
    for (std::size_t i = 0; i < kCap; i++) {
        silent.push_back(Connect());
        ASSERT_TRUE(WaitFor([&] { return ClientListSize() == i + 1; }));
        std::this_thread::sleep_for(20ms); // distinct idle times
    }
    // The oldest speaks: the second becomes the one idle longest.
    Send(silent[0], Bytes("1"));
    std::this_thread::sleep_for(20ms);

    tcp::socket gateway = Connect();
    Send(gateway, Ident(12));
    unsigned char reply = 0;
    ASSERT_TRUE(ReadByte(gateway, reply));
    EXPECT_EQ(reply, kVortaMark);
    Send(gateway, Data(40));
    EXPECT_TRUE(WaitFor([] { return ready_status[3] == 1; }));

    EXPECT_TRUE(ClosedByAgent(silent[1])) << "the connection idle longest stays open";
    for (std::size_t i : {0u, 2u, 3u})
        EXPECT_FALSE(ClosedByAgent(silent[i], 100ms)) << "connection " << i << " was closed";
    EXPECT_TRUE(WaitFor([] { return ClientListSize() == kCap; }));
}

// Accepts that keep failing leave one trace line per second, and a failure
// for want of descriptors closes the connection idle longest.
TEST_F(LinkTest, FailedAcceptsAreTracedOncePerSecond) {
    AddUnit({.slot = 3, .number = 12});
    StartLink();
    tcp::socket held = Connect();
    ASSERT_TRUE(WaitFor([] { return ClientListSize() == 1; }));

    bDebug = 1;
    ::testing::internal::CaptureStdout();
    tcp::socket unused(*WorkerPort());
    const tcp::endpoint peer(asio::ip::address_v4::loopback(), 1);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; i++) {
        AcceptConnection(unused, peer, asio::error::no_descriptors);
        std::this_thread::sleep_for(30ms);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string trace = ::testing::internal::GetCapturedStdout();
    bDebug = 0;

    std::size_t lines = 0;
    for (std::size_t at = trace.find("accepting socket"); at != std::string::npos;
         at = trace.find("accepting socket", at + 1))
        lines++;
    EXPECT_GE(lines, 1u);
    EXPECT_LE(static_cast<double>(lines), seconds + 1.0) << trace;
    EXPECT_NE(trace.find("more failures not traced"), std::string::npos) << trace;
    EXPECT_NE(trace.find("out of descriptors"), std::string::npos) << trace;
    EXPECT_TRUE(ClosedByAgent(held));
}

} // namespace
