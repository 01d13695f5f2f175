// The yardstick of the gateway benchmarks: a bare TCP server that answers
// every identification frame (a receive whose last byte is 0x28) with the
// single byte 0x28 and reads everything else without looking at it. It has
// the agent's threading shape (one io_context served by twice as many
// threads as processors, one operation outstanding per connection, a
// 256-byte buffer per connection) and does nothing else: no slot lookup, no
// decoding, no trace, no client list.
//
//   bench_baseline_server [PORT]   0 or none: an ephemeral port
//
// Prints "port N" once it listens; ends on SIGINT or SIGTERM.
#include <asio.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

using asio::ip::tcp;

constexpr std::size_t kBufferSize = 256;
constexpr unsigned char kIdentEnd = 0x28;
constexpr unsigned char kReply = 0x28;

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    explicit Connection(tcp::socket socket) : socket_(std::move(socket)) {}
    void Receive() {
        auto self = shared_from_this();
        socket_.async_read_some(asio::buffer(buffer_),
                                [self](const asio::error_code& ec, std::size_t n) {
                                    if (ec || n == 0)
                                        return; // the last reference closes the socket
                                    if (self->buffer_[n - 1] == kIdentEnd)
                                        self->Reply();
                                    else
                                        self->Receive();
                                });
    }

  private:
    void Reply() {
        auto self = shared_from_this();
        buffer_[0] = kReply;
        asio::async_write(socket_, asio::buffer(buffer_, 1),
                          [self](const asio::error_code& ec, std::size_t) {
                              if (!ec)
                                  self->Receive();
                          });
    }

    tcp::socket socket_;
    unsigned char buffer_[kBufferSize] = {};
};

void Accept(tcp::acceptor& acceptor) {
    acceptor.async_accept([&acceptor](const asio::error_code& ec, tcp::socket socket) {
        if (!ec)
            std::make_shared<Connection>(std::move(socket))->Receive();
        if (acceptor.is_open())
            Accept(acceptor);
    });
}

} // namespace

int main(int argc, char** argv) {
    const unsigned short port =
        argc > 1 ? static_cast<unsigned short>(std::strtoul(argv[1], nullptr, 10)) : 0;
    asio::io_context io;
    tcp::acceptor acceptor(io);
    asio::error_code ec;
    acceptor.open(tcp::v4(), ec);
    if (!ec)
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(tcp::endpoint(asio::ip::address_v4::any(), port), ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        std::fprintf(stderr, "bench_baseline_server: port %u: %s\n", port, ec.message().c_str());
        return 1;
    }
    asio::signal_set stop(io, SIGINT, SIGTERM);
    stop.async_wait([&](const asio::error_code&, int) { io.stop(); });
    Accept(acceptor);
    std::printf("port %u\n", acceptor.local_endpoint().port());
    std::fflush(stdout);

    const unsigned threads = 2 * std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    for (unsigned i = 1; i < threads; i++)
        pool.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& thread : pool)
        thread.join();
    return 0;
}
