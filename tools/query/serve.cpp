// A small HTTP/1.x server for the metrics: one thread, each connection
// read with a size limit and a time-out, one answer per connection. The body
// comes from the caller: serve-metrics scrapes the agent while the request
// waits (bounded by the agent time-out), the bridge answers from its cache.
#include "http.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "metrics.h"

namespace query {

namespace {

using asio::ip::tcp;

// A request head larger than this is refused.
constexpr std::size_t kMaxRequestBytes = 8192;
constexpr std::size_t kReadChunk = 1024;
// A client gets this long to send its request, and again to take the answer.
constexpr std::chrono::seconds kClientTimeout{5};
// At most this many connections; beyond, the oldest one still waiting for
// its request is closed.
constexpr int kMaxConnections = 64;

constexpr const char kMetricsPath[] = "/metrics";

bool IsTokenChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

const char* Reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    default:
        return "Bad Request";
    }
}

// Shared by its connections, so that handlers destroyed with the I/O context
// still count their connection out of a live server.
struct Server {
    explicit Server(asio::io_context& context) : io(context), acceptor(context) {}
    BodySource body;
    int connections = 0;
    // Connections in the order they came, to find the oldest one waiting.
    std::deque<std::weak_ptr<class Connection>> open;
    asio::io_context& io;
    tcp::acceptor acceptor;
};

std::string ScrapeOnce(std::uint32_t agent_addr, unsigned short agent_port,
                       const std::vector<std::uint16_t>& devices, unsigned timeout_ms) {
    Client client;
    if (!ClientOpen(client, agent_addr, agent_port)) {
        return BuildExposition({}, devices, std::vector<Bytes>(devices.size()),
                               std::vector<Bytes>(devices.size()));
    }
    std::string body = ScrapeAgent(client, devices, timeout_ms).exposition;
    ClientClose(client);
    return body;
}

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(std::shared_ptr<Server> server, tcp::socket socket)
        : owner_(std::move(server)), server_(*owner_), socket_(std::move(socket)),
          timer_(server_.io) {
        server_.connections++;
    }
    ~Connection() { server_.connections--; }

    void Start() {
        Arm();
        Read();
    }

    // Still waiting for its request: the first to go when the server is full.
    bool Waiting() const { return waiting_; }

    void Close() {
        asio::error_code ignored;
        waiting_ = false;
        timer_.cancel();
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

  private:
    void Arm() {
        timer_.expires_after(kClientTimeout);
        timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
            if (!ec) {
                self->Close(); // too slow: the pending read or write ends
            }
        });
    }

    void Read() {
        socket_.async_read_some(
            asio::buffer(chunk_),
            [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                if (ec) {
                    self->Close();
                    return;
                }
                self->request_.append(self->chunk_, n);
                self->Received();
            });
    }

    void Received() {
        const std::size_t line_end = request_.find('\n');
        const bool head_complete = request_.find("\r\n\r\n") != std::string::npos ||
                                   request_.find("\n\n") != std::string::npos;
        // Bytes that cannot start a request line are refused without waiting
        // for its end.
        const std::size_t method_end = std::min(request_.find(' '), request_.size());
        bool token = method_end > 0;
        for (std::size_t i = 0; i < method_end && token; ++i) {
            token = IsTokenChar(request_[i]);
        }
        if (!token) {
            Answer(HttpVerdict{}, "");
            return;
        }
        if (line_end != std::string::npos) {
            const HttpVerdict early = JudgeRequest(request_.substr(0, line_end + 1));
            if (early.status == 400) {
                Answer(early, ""); // a bad request line needs no more bytes
                return;
            }
        }
        if (head_complete) {
            const HttpVerdict verdict = JudgeRequest(request_);
            Answer(verdict, verdict.status == 200 ? server_.body() : "");
            return;
        }
        if (request_.size() > kMaxRequestBytes) {
            Answer(HttpVerdict{}, "");
            return;
        }
        Read();
    }

    void Answer(const HttpVerdict& verdict, const std::string& body_in) {
        const std::string body =
            verdict.status == 200 ? body_in : std::string(Reason(verdict.status)) + "\n";
        response_ = "HTTP/1.1 " + std::to_string(verdict.status) + " " + Reason(verdict.status) +
                    "\r\nContent-Type: " +
                    (verdict.status == 200 ? kExpositionContentType : "text/plain; charset=utf-8") +
                    "\r\nContent-Length: " + std::to_string(body.size()) +
                    (verdict.status == 405 ? "\r\nAllow: GET, HEAD" : "") +
                    "\r\nConnection: close\r\n\r\n";
        if (!verdict.head_only) {
            response_ += body;
        }
        waiting_ = false;
        Arm();
        asio::async_write(socket_, asio::buffer(response_),
                          [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                              if (ec) {
                                  self->Close();
                                  return;
                              }
                              // Closing with unread bytes would reset the
                              // connection and could lose the answer: end
                              // the sending side, then drop what still comes
                              // until the client closes or the timer fires.
                              asio::error_code ignored;
                              self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
                              self->Drain();
                          });
    }

    void Drain() {
        socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](
                                                          const asio::error_code& ec, std::size_t) {
            if (ec) {
                self->Close();
            } else {
                self->Drain();
            }
        });
    }

    std::shared_ptr<Server> owner_;
    Server& server_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    char chunk_[kReadChunk];
    std::string request_;
    std::string response_;
    bool waiting_ = true;
};

void Accept(const std::shared_ptr<Server>& shared) {
    Server& server = *shared;
    server.acceptor.async_accept([shared](const asio::error_code& ec, tcp::socket socket) {
        Server& server = *shared;
        if (!server.acceptor.is_open()) {
            return;
        }
        if (!ec) {
            // When full, the oldest client still waiting for its request
            // makes room, so that idle clients cannot lock the others out;
            // if every connection is being answered, the new one is refused.
            std::erase_if(server.open, [](const auto& c) { return c.expired(); });
            bool room = server.connections < kMaxConnections;
            for (auto it = server.open.begin(); !room && it != server.open.end(); ++it) {
                const auto oldest = it->lock();
                if (oldest->Waiting()) {
                    oldest->Close();
                    server.open.erase(it);
                    room = true;
                    break;
                }
            }
            if (room) {
                auto connection = std::make_shared<Connection>(shared, std::move(socket));
                server.open.push_back(connection);
                connection->Start();
            } else {
                asio::error_code ignored;
                socket.close(ignored);
            }
        }
        Accept(shared);
    });
}

} // namespace

bool ParseListen(const std::string& text, std::string& address, unsigned short& port) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) {
        return false;
    }
    std::string host = text.substr(0, colon);
    const std::string port_text = text.substr(colon + 1);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') {
            return false;
        }
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        return false; // an IPv6 address needs its brackets
    }
    asio::error_code ec;
    asio::ip::make_address(host, ec);
    if (ec || port_text.find_first_not_of("0123456789") != std::string::npos ||
        port_text.size() > 5) {
        return false;
    }
    const unsigned long n = std::strtoul(port_text.c_str(), nullptr, 10);
    if (n == 0 || n > 65535) {
        return false;
    }
    address = host;
    port = static_cast<unsigned short>(n);
    return true;
}

HttpVerdict JudgeRequest(const std::string& head) {
    HttpVerdict v; // 400 until proved otherwise
    std::size_t line_end = head.find('\n');
    if (line_end == std::string::npos) {
        return v;
    }
    std::string line = head.substr(0, line_end);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    // METHOD SP TARGET SP HTTP/1.x
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp1 == 0 || sp2 == std::string::npos || sp2 == sp1 + 1) {
        return v;
    }
    const std::string method = line.substr(0, sp1);
    const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string version = line.substr(sp2 + 1);
    for (const char c : method) {
        if (!IsTokenChar(c)) {
            return v;
        }
    }
    for (const char c : target) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
            return v;
        }
    }
    if (target[0] != '/' || version.size() != 8 || version.compare(0, 7, "HTTP/1.") != 0 ||
        version[7] < '0' || version[7] > '9') {
        return v;
    }
    // Header lines: "name: value", no control bytes but tab.
    for (std::size_t at = line_end + 1; at < head.size();) {
        std::size_t end = head.find('\n', at);
        if (end == std::string::npos) {
            end = head.size();
        }
        std::string header = head.substr(at, end - at);
        if (!header.empty() && header.back() == '\r') {
            header.pop_back();
        }
        at = end + 1;
        if (header.empty()) {
            break; // end of the head
        }
        const std::size_t colon = header.find(':');
        if (colon == std::string::npos || colon == 0) {
            return v;
        }
        for (std::size_t i = 0; i < header.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(header[i]);
            if ((c < 0x20 && c != '\t') || c == 0x7F || (i < colon && !IsTokenChar(header[i]))) {
                return v;
            }
        }
    }
    if (method != "GET" && method != "HEAD") {
        v.status = 405;
        return v;
    }
    const std::string path = target.substr(0, target.find('?'));
    v.status = path == kMetricsPath ? 200 : 404;
    v.head_only = method == "HEAD";
    return v;
}

bool ListenMetrics(asio::io_context& io, const std::string& address, unsigned short port,
                   BodySource body, std::string& error) {
    auto server = std::make_shared<Server>(io);
    server->body = std::move(body);
    asio::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address(address, ec), port);
    if (!ec) {
        server->acceptor.open(endpoint.protocol(), ec);
    }
    if (!ec) {
        server->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) {
        server->acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        server->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        error = ec.message();
        return false;
    }
    Accept(server);
    return true;
}

int ServeMetrics(const std::string& listen_address, unsigned short listen_port,
                 std::uint32_t agent_addr, unsigned short agent_port,
                 const std::vector<std::uint16_t>& devices, unsigned timeout_ms) {
    asio::io_context io;
    std::string error;
    const BodySource scrape = [=] {
        return ScrapeOnce(agent_addr, agent_port, devices, timeout_ms);
    };
    if (!ListenMetrics(io, listen_address, listen_port, scrape, error)) {
        std::fprintf(stderr, "quorvant-query: cannot listen on %s port %u: %s\n",
                     listen_address.c_str(), unsigned{listen_port}, error.c_str());
        return kExitSocket;
    }
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&io](const asio::error_code& failed, int) {
        if (!failed) {
            io.stop();
        }
    });
    const bool v6 = listen_address.find(':') != std::string::npos;
    std::printf("quorvant-query: serving metrics on http://%s%s%s:%u%s\n", v6 ? "[" : "",
                listen_address.c_str(), v6 ? "]" : "", unsigned{listen_port}, kMetricsPath);
    std::fflush(stdout);
    io.run();
    return kExitOk;
}

} // namespace query
