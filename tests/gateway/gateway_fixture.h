// Shared set-up of the gateway tests: a device table of gateway units, a
// controllable clock and connection contexts that need no socket.
#pragma once

#include <gtest/gtest.h>

#include <asio.hpp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "device/device.h"
#include "diag/trace.h"
#include "gateway/connection.h"
#include "gateway/exchange.h"
#include "gateway/link.h"
#include "gateway/listener.h"
#include "gateway/supervision.h"
#include "support/record.h"
#include "support/reset.h"

// The clock the tests set.
inline std::int64_t g_test_now = 1'000'000;
inline std::int64_t TestClock() {
    return g_test_now;
}

struct UnitSettings {
    int slot;
    std::uint16_t number;
    const char* ip_address = "";
    std::uint16_t poll_interval = 0;
    std::uint16_t link_timeout = 0;
    std::uint8_t connection = kConnectionGateway;
    std::uint8_t device_type = kTypeKorax;
};

class GatewayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        support::ResetProcessState();
        g_test_now = 1'000'000;
        link_clock = TestClock;
    }
    void TearDown() override { support::ResetProcessState(); }

    TDevice& AddUnit(const UnitSettings& wanted) {
        return support::AddStartupRecord(wanted.slot, {.name = "UPS" + std::to_string(wanted.slot),
                                                       .device_number = wanted.number,
                                                       .device_type = wanted.device_type,
                                                       .connection = wanted.connection,
                                                       .ip_address = wanted.ip_address,
                                                       .link_timeout = wanted.link_timeout,
                                                       .poll_interval = wanted.poll_interval});
    }

    // A connection from the given gateway address, without a socket.
    std::unique_ptr<CClientContext> Connection(const char* peer = "10.0.0.5") {
        auto context = std::make_unique<CClientContext>(io_);
        context->m_PeerAddr = asio::ip::tcp::endpoint(asio::ip::make_address_v4(peer), 3000);
        std::snprintf(context->m_szPeerName, sizeof(context->m_szPeerName), "%s", peer);
        return context;
    }

    static int Receive(CClientContext& context, const std::vector<unsigned char>& frame) {
        return vorta_receive(&context, frame.data(), static_cast<int>(frame.size()), 0);
    }
    static std::vector<unsigned char> Bytes(const char* text) {
        return std::vector<unsigned char>(text, text + std::strlen(text));
    }
    // An identification frame for a device number.
    static std::vector<unsigned char> Ident(unsigned number) {
        char text[16];
        std::snprintf(text, sizeof(text), "%u(", number);
        return Bytes(text);
    }
    // A data frame of `length` bytes that does not end in 0x28.
    static std::vector<unsigned char> Data(std::size_t length, unsigned char fill = 0x41) {
        return std::vector<unsigned char>(length, fill);
    }

    asio::io_context io_;
};
