// One gateway connection's state: the buffer of its one outstanding
// operation, where its exchange stands and the unit it speaks for.
#pragma once

#include <asio.hpp>
#include <cstddef>
#include <cstdint>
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

    TDataBuf m_DataBuf;
};
