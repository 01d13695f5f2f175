// The gateway's listening socket and the worker pool that runs every
// completion of the gateway connections.
//
// The completion port is an Asio io_context (on Windows Asio runs it on an
// I/O completion port, on Linux on epoll). Each connection has at most one
// operation outstanding, so its context is handled by one worker at a time.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "platform/platform.h"

inline constexpr int kReceiveBufferBytes = 32768; // socket receive buffer

// The listening socket with the io_context on which the accept thread waits
// for its connections.
struct TListenSocket {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
};

// The workers' io_context, engaged while the pool exists.
extern std::optional<asio::io_context> g_hIOCompletionPort;
// Set to tell the workers and the accept thread to end.
extern std::atomic<bool> g_hShutdownEvent;
extern std::atomic<int> g_nThreads;
extern std::vector<plat::Thread> g_phWorkerThreads;
// The open listening socket, owned through this pointer; null when none.
extern std::atomic<TListenSocket*> active_vorta_socket;

// The workers' io_context, or null when the pool does not exist.
asio::io_context* WorkerPort();
// Creates the io_context and starts two workers per processor; false when
// the io_context cannot be created.
bool InitializeIOCP();
unsigned WorkerThread(void* param);
// The number of the worker running on the calling thread, 0 elsewhere.
int CurrentWorker();
// Wakes every worker, joins it and empties the pool (the shutdown event
// must be set).
void StopWorkers();
// Destroys the work guard and the io_context with the completions that
// never ran, without running them.
void ReleaseWorkerPort();

// Opens, binds and starts the listening socket on the port; null on failure.
std::unique_ptr<TListenSocket> vorta_open(unsigned short port);
// Makes `listen` the open listening socket and closes the one before, if any.
void SetListenSocket(std::unique_ptr<TListenSocket> listen);
// The port the listening socket is bound to, 0 when none is open.
unsigned short VortaListenPort();
