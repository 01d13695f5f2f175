// The VORTA exchange: frame classification, slot resolution, the reply rule.
#include "gateway/exchange.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "device/device.h"
#include "diag/event_log.h"
#include "diag/trace.h"

static std::int64_t SystemWallSeconds() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

static std::int64_t SystemMonotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TLinkTimeSources* SystemTimeSources() {
    static TLinkTimeSources system{SystemWallSeconds, SystemMonotonicMs};
    return &system;
}

std::atomic<TLinkTimeSources*> link_time_sources{SystemTimeSources()};

std::int64_t LinkMonotonicClock() {
    // The monotonic count starts near the system's start: one second more
    // keeps 0 free to mean "no time stamped yet".
    return link_time_sources.load()->monotonic_ms() / 1000 + 1;
}

std::atomic<LinkClock> link_clock{LinkMonotonicClock};

std::int64_t LinkNow() {
    return link_clock.load()();
}

bool ParseGatewayIpv4(const char* text, std::size_t width, std::uint32_t* address) {
    std::size_t length = strnlen(text, width);
    while (length > 0 && text[length - 1] == ' ') {
        length--;
    }
    std::uint32_t octets[4] = {};
    int count = 0;
    bool in_number = false;
    for (std::size_t i = 0; i < length; i++) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            if (!in_number) {
                if (++count > 4) {
                    return false;
                }
                in_number = true;
            } else if (octets[count - 1] == 0) {
                return false; // a leading zero
            }
            octets[count - 1] = octets[count - 1] * 10 + static_cast<std::uint32_t>(c - '0');
            if (octets[count - 1] > 255) {
                return false;
            }
        } else if (c == '.' && in_number && count < 4) {
            in_number = false;
        } else {
            return false;
        }
    }
    if (count != 4 || !in_number) {
        return false;
    }
    *address = (octets[0] << 24) | (octets[1] << 16) | (octets[2] << 8) | octets[3];
    return true;
}

GatewayRule GatewayRuleOf(const char* ip_address, std::size_t width, std::uint32_t* address) {
    std::size_t length = strnlen(ip_address, width);
    while (length > 0 && ip_address[length - 1] == ' ') {
        length--;
    }
    if (length == 0) {
        return GatewayRule::AnyPeer;
    }
    return ParseGatewayIpv4(ip_address, width, address) ? GatewayRule::OnePeer
                                                        : GatewayRule::NoPeer;
}

int FindAdmittedGatewaySlot(std::uint16_t device_number, std::uint32_t peer, bool* number_known) {
    *number_known = false;
    for (int slot = 0; slot < kMaxDevices; slot++) {
        if (!GatewayUnitConfigured(slot) || SM_DEV[slot]->device_number != device_number) {
            continue;
        }
        *number_known = true;
        std::uint32_t allowed = 0;
        switch (GatewayRuleOf(SM_DEV[slot]->ip_address, sizeof(TDevice::ip_address), &allowed)) {
        case GatewayRule::AnyPeer:
            return slot;
        case GatewayRule::OnePeer:
            if (allowed == peer) {
                return slot;
            }
            break;
        case GatewayRule::NoPeer:
            break;
        }
    }
    return kNoSlot;
}

void ReportGatewayAddressRules() {
    for (int slot = 0; slot < kMaxDevices; slot++) {
        if (!GatewayUnitConfigured(slot)) {
            continue;
        }
        const TDevice& record = *SM_DEV[slot];
        std::uint32_t address = 0;
        switch (GatewayRuleOf(record.ip_address, sizeof(record.ip_address), &address)) {
        case GatewayRule::AnyPeer:
            printfc_f("\nKLD347 unit %.*s (device %u): no IPAddress, any gateway may speak for it",
                      static_cast<int>(sizeof(record.name)), record.name, record.device_number);
            break;
        case GatewayRule::NoPeer: {
            // A unit no gateway can reach never gets data: the operator
            // learns it from the event log, also when no trace is on.
            char text[kGatewayRuleTextSize];
            std::snprintf(text, sizeof(text),
                          "KLD347 unit %.*s (device %u): IPAddress \"%.*s\" is not an IPv4 "
                          "address, no gateway may speak for it",
                          static_cast<int>(strnlen(record.name, sizeof(record.name))), record.name,
                          record.device_number,
                          static_cast<int>(strnlen(record.ip_address, sizeof(record.ip_address))),
                          record.ip_address);
            printfc_f("\n%s", text);
            Log_event(text, kEventCode);
            break;
        }
        case GatewayRule::OnePeer:
            break;
        }
    }
}

// The device number of an identification: the text before the first 0x28,
// read as a 64-bit strtoll reads it; only its low 16 bits count.
static std::uint16_t IdentNumber(const unsigned char* frame, int length) {
    char text[kVortaNumberChars + 1] = {};
    const void* mark = std::memchr(frame, kVortaMark, static_cast<std::size_t>(length));
    std::size_t count = static_cast<std::size_t>(static_cast<const unsigned char*>(mark) - frame);
    if (count > kVortaNumberChars) {
        count = kVortaNumberChars;
    }
    std::memcpy(text, frame, count);
    // Read at 64 bits on every platform: the width of long differs between
    // them, and a number past 32 bits would read differently.
    return static_cast<std::uint16_t>(
        static_cast<unsigned long long>(std::strtoll(text, nullptr, 10)));
}

static std::uint32_t PeerIpv4(const CClientContext& context) {
    const asio::ip::address& address = context.m_PeerAddr.address();
    return address.is_v4() ? address.to_v4().to_uint() : 0;
}

int vorta_receive(CClientContext* context, const unsigned char* frame, int length, int) {
    if (k_monitor1 >= 2) {
        printfc("!");
    }
    if (length > 0 && frame[length - 1] == kVortaMark) {
        std::uint16_t number = IdentNumber(frame, length);
        bool number_known = false;
        int slot = FindAdmittedGatewaySlot(number, PeerIpv4(*context), &number_known);
        context->m_nDeviceSlot = slot;
        if (slot != kNoSlot) {
            std::int64_t now = LinkNow();
            timer_lastconn[slot] = now;
            // Starts the unit's polling interval only when none is running
            // (0, as the last "send data" reply left it): later
            // identifications, on this connection or on another one a
            // different worker serves at the same moment, never push the
            // start back, so the gateway is asked for data once the interval
            // after the first identification has passed.
            std::int64_t idle = 0;
            timer_firstconn[slot].compare_exchange_strong(idle, now);
            printfc_f("\nVORTA_IDENT: recognized 0x28 for device: %i", slot);
        } else {
            printfc("\n VORTA_IDENT: recognized 0x28 without device");
            if (number_known) {
                printfc_f("\n VORTA_IDENT: device %u is not served by gateway %s", number,
                          context->m_szPeerName);
            }
        }
        return kFrameIdent;
    }

    printfc("\nVORTA_DATA");
    int slot = context->m_nDeviceSlot;
    if (slot == kNoSlot) {
        printfc_f("\nVORTA_DATA: %d bytes from %s without device dropped", length,
                  context->m_szPeerName);
        return kFrameData;
    }
    if (length <= kVortaShortFrame) {
        ready_status[slot] = 0;
    } else {
        // The decoders read fixed positions whatever the frame's length, so
        // they get the frame in a zero-padded buffer of a receive's size.
        unsigned char block[kClientBufferSize] = {};
        std::size_t count = static_cast<std::size_t>(length);
        if (count > sizeof(block)) {
            count = sizeof(block);
        }
        std::memcpy(block, frame, count);
        analyze_datavorta(block, static_cast<std::uint16_t>(slot), SM_DEV[slot],
                          static_cast<std::uint16_t>(count));
    }
    return kFrameData;
}

unsigned char vorta_reply(CClientContext* context) {
    int slot = context->m_nDeviceSlot;
    if (slot == kNoSlot) {
        printfc("\nVORTA construct send packet 0x29");
        return kVortaNoData;
    }
    std::int64_t now = LinkNow();
    if (now - timer_firstconn[slot] < SM_DEV[slot]->poll_interval) {
        printfc("\nVORTA construct send packet 0x29");
        return kVortaNoData;
    }
    timer_firstconn[slot] = 0;
    printfc("\nVORTA construct send packet 0x28");
    return kVortaMark;
}
