// The gateway's TCP listener: the socket library start-up, the listening
// socket, the worker pool that runs every completion of the gateway
// connections, and the client list that owns the connections.
//
// The completion port is an Asio io_context (on Windows Asio runs it on an
// I/O completion port, on Linux on epoll). Each connection has at most one
// operation outstanding, so its context is handled by one worker at a time.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/platform.h"

inline constexpr std::size_t kClientBufferSize = 256; // one receive, one send
inline constexpr int kReceiveBufferBytes = 32768;     // socket receive buffer
inline constexpr std::size_t kPeerTextSize = 16;      // "255.255.255.255"

// m_nOperation
inline constexpr std::int32_t kOpSend = 0;
inline constexpr std::int32_t kOpReceive = 1;

// m_nExchangeState
inline constexpr std::int32_t kExchangeIdle = 0;
inline constexpr std::int32_t kExchangeAnswered = 2;

// m_nDeviceSlot while no identification of the connection matched a unit.
inline constexpr std::int32_t kNoSlot = -1;

// The buffer handed to each receive and send.
struct TDataBuf {
    std::uint32_t len;
    unsigned char* buf;
};

// One accepted gateway connection.
struct CClientContext {
    explicit CClientContext(asio::ip::tcp::socket&& socket);
    explicit CClientContext(asio::io_context& io);

    TDataBuf* m_pDataBuf;
    std::int32_t m_nBytesToSend = 0;
    std::int32_t m_nBytesSent = 0;
    asio::ip::tcp::socket m_hSocket;
    std::int32_t m_nOperation = kOpReceive;
    unsigned char m_abBuffer[kClientBufferSize] = {};
    std::int32_t m_nExchangeState = kExchangeIdle;
    std::int32_t m_nDeviceSlot = kNoSlot;
    asio::ip::tcp::endpoint m_PeerAddr;
    // The peer's dotted address, kept here so that no buffer is shared
    // between the workers.
    char m_szPeerName[kPeerTextSize] = {};
    // Set once the connection's data frame arrived: the receive still posted
    // only watches for the gateway's close.
    bool m_bWatchClose = false;

    TDataBuf m_DataBuf;
};

// The listening socket with the io_context on which the accept thread waits
// for its connections.
struct TListenSocket {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
};

extern std::vector<CClientContext*> g_ClientContext;
extern std::mutex g_csClientList;
extern asio::io_context* g_hIOCompletionPort;
// Set to tell the workers and the accept thread to end.
extern std::atomic<bool> g_hShutdownEvent;
extern std::atomic<int> g_nThreads;
extern std::vector<plat::Thread> g_phWorkerThreads;
extern std::atomic<TListenSocket*> active_vorta_socket;
// The port open_vorta_port listens on; tests set 0 for an ephemeral port.
extern std::atomic<unsigned short> g_nVortaPort;

bool InitializeIOCP();
TListenSocket* vorta_open(unsigned short port);
// Takes over one accepted connection (the accept thread's accept result) and
// posts its first receive.
void AcceptConnection(asio::ip::tcp::socket& incoming, const asio::ip::tcp::endpoint& peer,
                      const asio::error_code& accept_result);
unsigned WorkerThread(void* param);
void RemoveFromClientListAndFreeMemory(CClientContext* context);
void CleanClientList();

// The port the listening socket is bound to, 0 when none is open.
unsigned short VortaListenPort();
// The number of live connections.
std::size_t ClientListSize();
