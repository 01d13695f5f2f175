// The NUT front-end: a TCP server on the bridge's I/O context. Each
// connection is read a line at a time and answered in order; a line longer
// than the limit is refused (and the rest of it dropped), an idle connection
// is closed, and when the connections reach their cap the idlest one makes
// room for the new one.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "nut_session.h"

namespace bridge {

inline constexpr unsigned short kNutPort = 3493;
inline constexpr const char kDefaultNutAddress[] = "127.0.0.1";
inline constexpr std::size_t kDefaultMaxConnections = 1024;
// Longer than any request of the protocol with a long password.
inline constexpr std::size_t kDefaultMaxLineBytes = 512;
// upsmon asks every few seconds; a connection silent this long is gone.
inline constexpr std::chrono::seconds kDefaultIdleTimeout{300};
// What a wrong password costs before its answer.
inline constexpr std::chrono::milliseconds kDefaultPasswordDelay{1000};

struct NutServerOptions {
    std::size_t max_connections = kDefaultMaxConnections;
    std::size_t max_line_bytes = kDefaultMaxLineBytes;
    std::chrono::milliseconds idle_timeout = kDefaultIdleTimeout;
    std::chrono::milliseconds password_delay = kDefaultPasswordDelay;
};

class NutServer;

// Listens on `address`:`port`; false with the reason in `error`. The server
// lives as long as the I/O context has work for it.
std::shared_ptr<NutServer> ListenNut(asio::io_context& io, NutState& state,
                                     const std::string& address, unsigned short port,
                                     const NutServerOptions& options, std::string& error);

// Connections open now (for tests and the log).
std::size_t NutConnections(const NutServer& server);
// The port the server listens on (useful with port 0).
unsigned short NutPort(const NutServer& server);

} // namespace bridge
