// The gateway connections: the client list that owns them, and one
// connection's operations: its receives, its sends and their completions.
#pragma once

#include <asio.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "gateway/context.h"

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
