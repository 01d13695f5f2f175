// Link supervision: the accept thread, which accepts the gateway's
// connections and marks as not ready every unit whose gateway fell silent.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "gateway/listener.h"

// The longest wait for a connection between two checks of the units.
inline constexpr std::chrono::milliseconds kAcceptWait{100};

// The outcome of the accept posted on the listening socket, read by the
// accept thread after its wait.
struct TAcceptEvent {
    std::optional<asio::ip::tcp::socket> incoming; // on the workers' io_context
    asio::ip::tcp::endpoint peer;
    asio::error_code result;
    bool armed = false;     // an accept is posted
    bool signalled = false; // it completed
};

// Engaged from the accept thread's start until the link is released.
extern std::optional<TAcceptEvent> g_hAcceptEvent;
extern plat::Thread g_hAcceptThread;
// The current time as the accept thread last read it.
extern std::atomic<std::int64_t> real_time;

// The accept thread body, given the listening socket (a TListenSocket);
// returns 0 once the shutdown event is set.
unsigned CommTimer(void* listening_socket);
// One check of every gateway unit's time-out.
void CheckLinkTimeouts();
// Creates the accept event, posts the first accept on `listen` and starts
// the accept thread; false when the thread could not be started.
bool RunAcceptThread(TListenSocket& listen);
// Ends the accept thread (the shutdown event must be set).
void StopAcceptThread();
void CloseAcceptEvent();
void SupervisionReset();
