// The HTTP front of the metrics export, on an I/O context of the caller.
#pragma once

#include <asio.hpp>
#include <functional>
#include <string>

#include "metrics.h"

namespace query {

// Gives the exposition for one request; called on the I/O context's thread.
using BodySource = std::function<std::string()>;

// Serves GET and HEAD of /metrics on `address`:`port` with the text of
// `body`, each connection bounded in size and time, the connections capped
// (the oldest one still waiting for its request makes room). False, with
// the reason in `error`, when it cannot listen.
bool ListenMetrics(asio::io_context& io, const std::string& address, unsigned short port,
                   BodySource body, std::string& error);

} // namespace query
