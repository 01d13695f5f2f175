// Agent answers and cache fixtures for the bridge's tests.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/packet.h"
#include "bridge/cache.h"
#include "device/device.h"

namespace bridge_test {

using query::Bytes;

// Byte offsets of fields inside the answers: the identification offsets count from the start of
// the answer, the browse offsets from the end of the header.
inline constexpr std::size_t kIdentName = 16;
inline constexpr std::size_t kIdentType = 89;
inline constexpr std::size_t kIdentModel = 123;
inline constexpr std::size_t kBrowseName = kHeaderSize + 124;
inline constexpr std::size_t kBrowseSerial = kHeaderSize + 146;
inline constexpr std::size_t kBrowseSlot = kHeaderSize + 162;

// Builds a zero-filled identification answer whose header holds three little-endian words: the
// command at 0, the device at 2 and kRrAnswer at 14.
inline Bytes IdentAnswer(std::uint16_t device, const char* name, std::uint8_t type,
                         const char* model) {
    Bytes a(kIdentAnswerLength, 0);
    put_le16(&a[0], kGetIdentif);
    put_le16(&a[2], device);
    put_le16(&a[14], kRrAnswer);
    // strnlen caps the copy at 20 bytes, so a longer name is cut with no terminating zero and a
    // shorter one keeps the zero padding behind it.
    std::memcpy(&a[kIdentName], name, strnlen(name, 20));
    a[kIdentType] = type;
    std::memcpy(&a[kIdentModel], model, strnlen(model, 20));
    return a;
}

inline Bytes DataAnswer(std::uint16_t device, const TDevice& d) {
    Bytes a(kDevDataAnswerLength, 0);
    put_le16(&a[0], kGetDevData);
    put_le16(&a[2], device);
    put_le16(&a[14], kRrAnswer);
    // The raw bytes of the TDevice follow the header, so the bridge reads each field at its offset
    // in the struct.
    std::memcpy(&a[kHeaderSize], &d, kDeviceBlockSize);
    return a;
}

inline Bytes BrowseAnswer(std::uint16_t device, std::uint16_t slot, const char* name,
                          const char* serial) {
    Bytes a(kBrowseAnswerLength, 0);
    put_le16(&a[0], kGetBrowseData);
    put_le16(&a[2], device);
    put_le16(&a[14], kRrAnswer);
    std::memcpy(&a[kBrowseName], name, strnlen(name, 20));
    // The serial is capped at 16 bytes, while the name, like the identification texts, is capped
    // at 20.
    std::memcpy(&a[kBrowseSerial], serial, strnlen(serial, 16));
    put_le16(&a[kBrowseSlot], slot);
    return a;
}

// Clears the whole field first, so the text is followed by zeros; a text of width bytes or more
// fills the field with no terminating zero.
inline void SetText(char* field, std::size_t width, const char* text) {
    std::memset(field, 0, width);
    std::memcpy(field, text, strnlen(text, width));
}

// A single-phase KORAX unit on line as its status computation leaves it.
inline TDevice KoraxRecord() {
    // The tests derive from these values battery.runtime 1500 (25 minutes times 60),
    // ups.power.nominal 10000 and ups.realpower.nominal 8000 (rated 10 and 8 times 1000), and
    // ups.load 37.
    TDevice d{};
    d.rating_code = 100;
    d.rated_power = 10;
    d.rated_active_power = 8;
    d.voltage_1 = 230;
    d.current_1 = 17;
    d.power_1 = 3000;
    d.load_percent_1 = 37;
    d.remaining_minutes = 25;
    SetText(d.version_text, sizeof d.version_text, "12.34");
    SetText(d.hdr_status_text, sizeof d.hdr_status_text, "On Line");
    return d;
}

// A VELDA unit before any status frame: S0 is 8, nothing measured yet.
inline TDevice VeldaRecordBeforeFrames() {
    TDevice d{};
    d.state_bytes[0] = 8;
    // 0xFFFF marks the runtime as not reported, and the variable tests expect no battery.runtime
    // then.
    d.remaining_minutes = 0xFFFF;
    return d;
}

// Two units of one agent: "rack" (KORAX, device 1) and "office" (VELDA,
// device 2).
inline std::unique_ptr<bridge::Cache> TwoUnitCache(bridge::Clock::duration stale_after) {
    bridge::Agent agent;
    agent.label = "127.0.0.1:5000";
    // The description of the second unit holds quotes, so the tests can check how answers escape
    // them.
    std::vector<bridge::Unit> units = {{0, 1, "Server Rack", "rack"},
                                       {0, 2, "Office \"B\"", "office"}};
    return std::make_unique<bridge::Cache>(std::vector<bridge::Agent>{agent}, units, stale_after);
}

// Stores a complete entry for one unit stamped at when; the session tests show that the cache
// judges staleness from this time against stale_after. The model text is chosen by family.
inline void StoreFresh(bridge::Cache& cache, std::size_t unit, std::uint16_t device,
                       const char* name, std::uint8_t type, const TDevice& d,
                       bridge::Clock::time_point when, const char* serial = "") {
    auto entry = std::make_shared<bridge::UnitEntry>();
    entry->ident = IdentAnswer(device, name, type, type == kTypeKorax ? "KORAX-9-10" : "VELDA-9-3");
    entry->data = DataAnswer(device, d);
    entry->serial = serial;
    entry->data_time = when;
    cache.Store(unit, entry);
}

} // namespace bridge_test
