// The commands of the NUT network protocol, answered from the cache. Pure
// over its state: the server feeds it lines and sends what it returns.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "cache.h"
#include "users.h"

namespace bridge {

inline constexpr const char kNutProtocolVersion[] = "1.3";

// One client connection.
struct NutSession {
    std::uint64_t id = 0;
    std::string peer; // the client's address, for LIST CLIENT
    bool has_username = false;
    bool has_password = false;
    std::string username;
    std::string password;
    std::string login; // the unit this connection logged in to, if any
};

// What all connections share; used on the server's thread only.
struct NutState {
    NutState(Cache& c, Users u) : cache(c), users(std::move(u)) {}
    Cache& cache;
    Users users;
    // Units a primary has set FSD on: a latch until the bridge restarts.
    std::set<std::string> fsd;
    // Logins by unit: connection id and address.
    std::map<std::string, std::map<std::uint64_t, std::string>> logins;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

struct NutReply {
    std::string text;
    bool close = false;   // close the connection once the text is sent
    bool penalty = false; // a wrong password: send the text only after a delay
};

// Answers one request line (without its line feed).
NutReply HandleNutLine(NutState& state, NutSession& session, std::string_view line);
// Forgets the connection's login when it closes.
void EndNutSession(NutState& state, const NutSession& session);

} // namespace bridge
