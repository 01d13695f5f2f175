// The gateway connections: the client list that owns them, and one
// connection's operations: its receives, its sends and their completions.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "gateway/context.h"

// A working gateway answers the agent's one-byte reply with its data frame
// at once and identifies its units every few seconds (ten in the documented
// polling example); the sample units count their data as lost after 30 s
// without an identification. A connection without a byte for a minute is
// six identification periods and twice that time-out past any working
// exchange: its peer is gone or never meant to speak.
inline constexpr std::chrono::seconds kGatewayIdleLimit{60};
// At most this many gateway connections are open at once. A gateway opens
// one connection per exchange for at most 32 units; the cap keeps the
// connections well inside the usual limit of 1,024 descriptors, so that the
// agent's own files and the next accept always find one.
inline constexpr std::size_t kMaxGatewayConnections = 512;

// The limits in force; tests shorten them before the link starts.
struct TConnectionLimits {
    std::chrono::milliseconds idle = kGatewayIdleLimit;
    std::size_t max_open = kMaxGatewayConnections;
};
extern TConnectionLimits g_ConnectionLimits;

extern std::vector<std::unique_ptr<CClientContext>> g_ClientContext;
extern std::mutex g_csClientList;

// Takes over one accepted connection (the accept thread's accept result) and
// posts its first receive.
void AcceptConnection(asio::ip::tcp::socket& incoming, const asio::ip::tcp::endpoint& peer,
                      const asio::error_code& accept_result);
void RemoveFromClientListAndFreeMemory(CClientContext* context);
// Closes and frees every connection (the workers must have ended).
void CleanClientList();
// The number of live connections.
std::size_t ClientListSize();
// Closes every connection that received no byte for longer than the idle
// limit (the accept thread, between accepts).
void CloseIdleConnections();
// Closes the connection idle longest, to make room for a new one; false when
// there is none to close.
bool CloseLongestIdleConnection(const char* reason);
// Restores the limits (tests).
void ConnectionReset();
