// One gateway connection's state: the buffer of its one outstanding
// operation, where its exchange stands and the unit it speaks for.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

inline constexpr std::size_t kClientBufferSize = 256; // one receive, one send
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
    explicit CClientContext(asio::ip::tcp::socket&& socket)
        : m_pDataBuf(&m_DataBuf),
          m_hSocket(std::move(socket)), m_DataBuf{kClientBufferSize, m_abBuffer} {}
    explicit CClientContext(asio::io_context& io)
        : m_pDataBuf(&m_DataBuf), m_hSocket(io), m_DataBuf{kClientBufferSize, m_abBuffer} {}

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

    // Held by the worker that handles a completion of the connection and by
    // the accept thread when it closes the connection for a limit, so that
    // the socket is never used by both at once.
    std::mutex m_csSocket;
    // When the last byte arrived (or the connection was accepted), in
    // milliseconds of the monotonic clock.
    std::atomic<std::int64_t> m_nLastByteMs{0};
    // Set under the client list's lock once the accept thread closed the
    // socket; the pending operation's completion then frees the context.
    bool m_bClosedForLimit = false;

    TDataBuf m_DataBuf;
};
