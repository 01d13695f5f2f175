// The NUT TCP server.
#include "nut_server.h"

#include <list>

#include "nut_protocol.h"

namespace bridge {

namespace {

using asio::ip::tcp;

// This is the size of each async_read_some. A longer line is built up across reads in input_.
constexpr std::size_t kReadChunk = 1024;

} // namespace

class NutConnection;

// Each connection holds a shared_ptr to the server, and each pending accept handler holds one too.
// The server therefore outlives them all. The connection list holds only weak_ptrs, so the server
// never keeps a connection alive.
class NutServer : public std::enable_shared_from_this<NutServer> {
  public:
    NutServer(asio::io_context& io, NutState& state, const NutServerOptions& options)
        : io_(io), state_(state), options_(options), acceptor_(io) {}

    void Accept();

    asio::io_context& io_;
    NutState& state_;
    const NutServerOptions options_;
    tcp::acceptor acceptor_;
    // Ids start at 1 and only grow. They key state.logins, which keeps two connections from the
    // same address apart.
    std::uint64_t next_id_ = 1;
    // Open connections, the most recently active last.
    std::list<std::weak_ptr<NutConnection>> open_;
};

class NutConnection : public std::enable_shared_from_this<NutConnection> {
  public:
    // Failures of set_option and remote_endpoint are ignored. If the endpoint cannot be read, the
    // peer is recorded as "unknown".
    NutConnection(std::shared_ptr<NutServer> server, tcp::socket socket)
        : server_(std::move(server)), socket_(std::move(socket)), timer_(server_->io_) {
        session_.id = server_->next_id_++;
        asio::error_code ec;
        // Answers are whole lines written at once: no reason to hold them back.
        socket_.set_option(tcp::no_delay(true), ec);
        const auto remote = socket_.remote_endpoint(ec);
        session_.peer = ec ? "unknown" : remote.address().to_string();
    }
    // This runs only once the last shared_ptr is gone, which is after every pending handler
    // capturing self has finished. Only then is the login removed from state.logins.
    ~NutConnection() { EndNutSession(server_->state_, session_); }

    // The caller must already have pushed this connection into open_ and must pass its iterator.
    // Touch splices through place_, so place_ has to be set before Touch runs.
    void Start(std::list<std::weak_ptr<NutConnection>>::iterator place) {
        place_ = place;
        Touch();
        Read();
    }

    // closed_ makes a second call a no-op, so place_ is never erased twice. Cancelling timer_
    // makes its handler see an error and return. Closing the socket ends any pending read or write
    // with an error.
    void Close() {
        if (closed_) {
            return;
        }
        closed_ = true;
        asio::error_code ignored;
        timer_.cancel();
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        server_->open_.erase(place_);
    }

  private:
    // Activity: the connection moves to the end of the list and its idle
    // time starts again.
    void Touch() {
        // splice moves the list node without invalidating place_, so the iterator stays usable for
        // later calls and for Close.
        server_->open_.splice(server_->open_.end(), server_->open_, place_);
        // Re-arming cancels the previous wait, and that handler returns on its error. Only the
        // newest wait can ever close the connection.
        timer_.expires_after(server_->options_.idle_timeout);
        timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
            if (ec) {
                return;
            }
            if (self->delayed_) {
                self->Touch(); // waiting on its own penalty is not idleness
            } else {
                self->Close();
            }
        });
    }

    void Read() {
        socket_.async_read_some(
            asio::buffer(chunk_),
            [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                // An error, or a read that completes after Close, ends the connection. Close is a
                // no-op the second time.
                if (ec || self->closed_) {
                    self->Close();
                    return;
                }
                // Bytes are appended even when they hold no line feed. Next decides whether a line
                // is complete.
                self->input_.append(self->chunk_, n);
                self->Touch();
                self->Next();
            });
    }

    // Answers the next complete line, or reads on.
    void Next() {
        if (closed_) {
            return;
        }
        // Next handles one line per call. It is re-entered from the write handler, so answers go
        // out in order, and a new read starts only when no complete line is left.
        const std::size_t end = input_.find('\n');
        if (end == std::string::npos) {
            // With the default limit of 512, 600 bytes without a line feed are cleared and one
            // INVALID-ARGUMENT is sent. Later bytes are also cleared until the next line feed,
            // which ends the discard.
            if (input_.size() > server_->options_.max_line_bytes) {
                // Too long: refused once, the rest of the line dropped.
                input_.clear();
                if (!discarding_) {
                    discarding_ = true;
                    Send({NutErrLine(NutError::InvalidArgument), false, false});
                    return;
                }
            }
            Read();
            return;
        }
        // The line excludes its line feed. A carriage return before it is left for ParseNutLine to
        // drop.
        const std::string line = input_.substr(0, end);
        input_.erase(0, end + 1);
        if (discarding_) {
            discarding_ = false; // the end of the refused line
            Next();
            return;
        }
        // This line arrived whole, so its end is already known and it is refused without entering
        // discard mode.
        if (line.size() > server_->options_.max_line_bytes) {
            Send({NutErrLine(NutError::InvalidArgument), false, false});
            return;
        }
        NutReply reply = HandleNutLine(server_->state_, session_, line);
        // An empty answer, such as the one for an empty line, sends nothing and moves straight on
        // to the next line.
        if (reply.text.empty()) {
            Next();
            return;
        }
        // No read starts and no further line is handled until the penalty timer fires. Meanwhile
        // the idle timer keeps re-arming itself. The lambda holds self, so the connection lives
        // until the timer fires, and Send returns at once if the connection closed in the
        // meantime.
        if (reply.penalty) {
            delayed_ = true;
            penalty_ = std::make_unique<asio::steady_timer>(server_->io_);
            penalty_->expires_after(server_->options_.password_delay);
            penalty_->async_wait([self = shared_from_this(), reply](const asio::error_code&) {
                self->delayed_ = false;
                self->Send(reply);
            });
            return;
        }
        Send(reply);
    }

    // There is only ever one write in flight. output_ keeps the text alive until async_write
    // completes, and Next runs only after that, so output_ is never replaced mid-write.
    void Send(const NutReply& reply) {
        if (closed_) {
            return;
        }
        output_ = reply.text;
        const bool close = reply.close;
        asio::async_write(
            socket_, asio::buffer(output_),
            [self = shared_from_this(), close](const asio::error_code& ec, std::size_t) {
                // The close flag, set by LOGOUT, closes the connection only after the whole text
                // has been written.
                if (ec || close) {
                    self->Close();
                    return;
                }
                self->Next();
            });
    }

    std::shared_ptr<NutServer> server_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    std::unique_ptr<asio::steady_timer> penalty_;
    std::list<std::weak_ptr<NutConnection>>::iterator place_;
    NutSession session_;
    char chunk_[kReadChunk];
    std::string input_;
    std::string output_;
    // Set while the tail of an over-long line is being dropped. The next line feed clears it.
    bool discarding_ = false;
    // True while a penalty answer is pending. The idle timer reads it so that it does not close
    // the connection during the delay.
    bool delayed_ = false;
    bool closed_ = false;
};

// Each handler queues the next accept, so accepting continues after failed accepts. It stops only
// once the acceptor has been closed.
void NutServer::Accept() {
    acceptor_.async_accept([self = shared_from_this()](const asio::error_code& ec,
                                                       tcp::socket socket) {
        if (!self->acceptor_.is_open()) {
            return;
        }
        if (!ec) {
            // Full: the idlest connection makes room, so that idle clients
            // cannot lock the others out.
            while (self->open_.size() >= self->options_.max_connections && !self->open_.empty()) {
                const auto idlest = self->open_.front().lock();
                if (idlest) {
                    idlest->Close();
                } else {
                    self->open_.pop_front();
                }
            }
            // The connection is pushed before Start because Start needs its list iterator.
            auto connection = std::make_shared<NutConnection>(self, std::move(socket));
            self->open_.push_back(connection);
            connection->Start(std::prev(self->open_.end()));
        }
        self->Accept();
    });
}

// Each step runs only if every earlier one succeeded. The first error's message goes into error
// and the result is nullptr.
std::shared_ptr<NutServer> ListenNut(asio::io_context& io, NutState& state,
                                     const std::string& address, unsigned short port,
                                     const NutServerOptions& options, std::string& error) {
    auto server = std::make_shared<NutServer>(io, state, options);
    asio::error_code ec;
    // make_address accepts only literal addresses, so a host name fails here.
    const tcp::endpoint endpoint(asio::ip::make_address(address, ec), port);
    if (!ec) {
        server->acceptor_.open(endpoint.protocol(), ec);
    }
    if (!ec) {
        // reuse_address lets a restarted bridge bind the port while old connections to it still
        // linger.
        server->acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) {
        server->acceptor_.bind(endpoint, ec);
    }
    if (!ec) {
        server->acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        error = ec.message();
        return nullptr;
    }
    server->Accept();
    return server;
}

// This counts list entries, including any whose connection has already expired.
std::size_t NutConnections(const NutServer& server) {
    return server.open_.size();
}

unsigned short NutPort(const NutServer& server) {
    asio::error_code ec;
    // With port 0 this is the port the system picked. If the endpoint cannot be read, the default
    // endpoint gives port 0.
    return server.acceptor_.local_endpoint(ec).port();
}

} // namespace bridge
