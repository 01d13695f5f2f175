// The NUT server over real sockets on loopback (an ephemeral port): lines
// split across reads and sent together, the line limit, the connection cap
// with the idlest making room, the idle time-out, and the delay of a wrong
// password that holds up no one else.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "answers.h"
#include "bridge/nut_server.h"

using namespace bridge_test;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// Upper bound on each ReadLines and Closed wait, so a server that never answers fails the test
// instead of hanging it.
constexpr auto kReadLimit = 3s;

class NutServerTest : public ::testing::Test {
  protected:
    // Serves one fresh rack entry whose stale time is an hour away, with one secondary user; port
    // 0 lets the system choose a port, which NutPort then reports, and the server's io_context
    // runs on its own thread while the test's blocking client calls use client_io_.
    void Start(const bridge::NutServerOptions& options) {
        cache_ = TwoUnitCache(std::chrono::hours(1));
        StoreFresh(*cache_, 0, 1, "Server Rack", kTypeKorax, KoraxRecord(), bridge::Clock::now());
        bridge::Users users;
        users["mon"] = {"secpw", bridge::Role::Secondary};
        state_ = std::make_unique<bridge::NutState>(*cache_, users);
        std::string error;
        server_ = bridge::ListenNut(io_, *state_, "127.0.0.1", 0, options, error);
        // ListenNut gives no server on failure and explains why in error.
        ASSERT_TRUE(server_) << error;
        port_ = bridge::NutPort(*server_);
        thread_ = std::thread([this] { io_.run(); });
    }

    void TearDown() override {
        // stop makes run return on the server thread, and the join waits for it before the members
        // are destroyed.
        io_.stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    tcp::socket Connect() {
        tcp::socket s(client_io_);
        s.connect({asio::ip::make_address("127.0.0.1"), port_});
        return s;
    }

    // Reads until `lines` line feeds came, the peer closed or the limit passed.
    static std::string ReadLines(tcp::socket& s, int lines) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + kReadLimit;
        // Non-blocking reads let the loop check the deadline; would_block only means nothing has
        // come yet, so it waits 2 ms and tries again.
        s.non_blocking(true);
        while (std::count(got.begin(), got.end(), '\n') < lines &&
               std::chrono::steady_clock::now() < end) {
            char buf[4096];
            asio::error_code ec;
            const std::size_t n = s.read_some(asio::buffer(buf), ec);
            if (ec == asio::error::would_block) {
                std::this_thread::sleep_for(2ms);
                continue;
            }
            // Any other error, end of file included, ends the read with what has come so far.
            if (ec) {
                break;
            }
            got.append(buf, n);
        }
        return got;
    }

    // True when the server has closed the connection (within the limit).
    static bool Closed(tcp::socket& s) {
        const auto end = std::chrono::steady_clock::now() + kReadLimit;
        s.non_blocking(true);
        // Data that still arrives is thrown away; only an error other than would_block, such as
        // end of file, counts as closed.
        while (std::chrono::steady_clock::now() < end) {
            char buf[256];
            asio::error_code ec;
            s.read_some(asio::buffer(buf), ec);
            if (ec == asio::error::would_block) {
                std::this_thread::sleep_for(2ms);
                continue;
            }
            if (ec) {
                return true;
            }
        }
        return false;
    }

    static void Send(tcp::socket& s, const std::string& text) {
        // asio::write keeps writing until the whole text is sent and throws if that fails.
        asio::write(s, asio::buffer(text));
    }

    // The state outlives the I/O context, whose handlers end connections.
    std::unique_ptr<bridge::Cache> cache_;
    // port_ stays 0 until Start has set it.
    std::unique_ptr<bridge::NutState> state_;
    asio::io_context io_;
    asio::io_context client_io_;
    std::shared_ptr<bridge::NutServer> server_;
    unsigned short port_ = 0;
    std::thread thread_;
};

TEST_F(NutServerTest, AnswersLinesInOrderHoweverTheyArrive) {
    Start({});
    auto s = Connect();
    // Four lines in one write, the last one cut in half and finished 20 ms later with "\r\n"; the
    // answers must still come one per line and in order.
    Send(s, "GET VAR rack ups.status\nGET VAR nope x\nFROB\nGET VAR ra");
    std::this_thread::sleep_for(20ms);
    Send(s, "ck ups.load\r\n");
    // "OL" comes from the KORAX record's zero summary bits and 37 from its load_percent_1.
    EXPECT_EQ(ReadLines(s, 4), "VAR rack ups.status \"OL\"\nERR UNKNOWN-UPS\n"
                               "ERR UNKNOWN-COMMAND\nVAR rack ups.load \"37\"\n");
    Send(s, "LOGOUT\n");
    EXPECT_EQ(ReadLines(s, 1), "OK Goodbye\n");
    EXPECT_TRUE(Closed(s));
}

TEST_F(NutServerTest, OverlongLineIsRefusedAndTheConnectionGoesOn) {
    bridge::NutServerOptions options;
    // With a limit of 64 bytes, "GET VAR rack " plus 100 characters is too long.
    options.max_line_bytes = 64;
    Start(options);
    auto s = Connect();
    // One long line in pieces, then one in a single write with a good line
    // behind it.
    Send(s, "GET VAR rack " + std::string(100, 'x'));
    std::this_thread::sleep_for(20ms);
    // The rest of the overlong line, up to its line feed, belongs to the same refused line: it
    // gets a single ERR, and the good line behind it is still answered.
    Send(s, std::string(3000, 'y') + "\nGET VAR rack ups.status\n");
    EXPECT_EQ(ReadLines(s, 2), "ERR INVALID-ARGUMENT\nVAR rack ups.status \"OL\"\n");
    // An overlong line and a good line in one write get one ERR and one answer.
    Send(s, "LIST UPS " + std::string(80, 'z') + "\nNETVER\n");
    EXPECT_EQ(ReadLines(s, 2), "ERR INVALID-ARGUMENT\n1.3\n");
}

TEST_F(NutServerTest, IdlestConnectionMakesRoomAtTheCap) {
    bridge::NutServerOptions options;
    options.max_connections = 2;
    Start(options);
    auto first = Connect();
    auto second = Connect();
    Send(second, "NETVER\n");
    ASSERT_EQ(ReadLines(second, 1), "1.3\n");
    Send(first, "NETVER\n"); // first is now the more recently active
    ASSERT_EQ(ReadLines(first, 1), "1.3\n");
    // The third connection goes over the cap of 2, so the least recently active one, second, is
    // closed to make room, while first keeps working.
    auto third = Connect();
    Send(third, "NETVER\n");
    EXPECT_EQ(ReadLines(third, 1), "1.3\n");
    EXPECT_TRUE(Closed(second));
    Send(first, "NETVER\n");
    EXPECT_EQ(ReadLines(first, 1), "1.3\n");
}

TEST_F(NutServerTest, IdleConnectionIsClosed) {
    bridge::NutServerOptions options;
    // busy talks every 80 ms for about 400 ms in all, twice the 200 ms time-out, so only idle sees
    // the time-out.
    options.idle_timeout = 200ms;
    Start(options);
    auto idle = Connect();
    auto busy = Connect();
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(80ms);
        Send(busy, "NETVER\n");
        ASSERT_EQ(ReadLines(busy, 1), "1.3\n");
    }
    EXPECT_TRUE(Closed(idle));
    Send(busy, "NETVER\n");
    EXPECT_EQ(ReadLines(busy, 1), "1.3\n");
}

TEST_F(NutServerTest, WrongPasswordIsAnsweredLateWithoutDelayingOthers) {
    bridge::NutServerOptions options;
    options.password_delay = 500ms;
    Start(options);
    auto guesser = Connect();
    auto other = Connect();
    Send(guesser, "USERNAME mon\nPASSWORD wrong\n");
    // USERNAME and PASSWORD are both answered OK even though the password is wrong; the check
    // comes with LOGIN.
    ASSERT_EQ(ReadLines(guesser, 2), "OK\nOK\n");
    const auto t0 = std::chrono::steady_clock::now();
    // The refused LOGIN is answered only after the 500 ms delay, and NETVER behind it waits its
    // turn, while the other connection is answered in under 400 ms.
    Send(guesser, "LOGIN rack\nNETVER\n");
    Send(other, "GET VAR rack ups.status\n");
    EXPECT_EQ(ReadLines(other, 1), "VAR rack ups.status \"OL\"\n");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 400ms);
    EXPECT_EQ(ReadLines(guesser, 2), "ERR ACCESS-DENIED\n1.3\n");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 500ms);

    auto right = Connect();
    // With the right password LOGIN is answered without the delay.
    Send(right, "USERNAME mon\nPASSWORD secpw\nLOGIN rack\n");
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadLines(right, 3), "OK\nOK\nOK\n");
    EXPECT_LT(std::chrono::steady_clock::now() - t1, 400ms);
}

} // namespace
