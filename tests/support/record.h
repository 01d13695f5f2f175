// Device records as the device-table start-up leaves a configured slot, for
// tests, fuzz targets and benchmarks that fill the table themselves.
#pragma once

#include <cstdint>
#include <string>

#include "device/device.h"

namespace support {

// The first state byte a VELDA unit starts with: not on standby until its
// first status frame tells otherwise.
inline constexpr std::uint8_t kVeldaStartState = 8;

// What start-up takes over from a unit's configuration entry.
struct RecordSettings {
    std::string name = "UPS";
    std::uint16_t device_number = 1;
    std::uint8_t device_type = kTypeKorax;
    std::uint8_t connection = kConnectionGateway;
    std::string ip_address{};
    std::string model_code{};
    std::string serial{};
    std::uint16_t link_timeout = 0;
    std::uint16_t poll_interval = 0;
    std::uint8_t address = 0;
};

// Overwrites `record`: every device data byte zero except configured_flag
// and, for a VELDA unit, the first state byte; texts cut to their fields.
void FillStartupRecord(TDevice& record, const RecordSettings& settings);
TDevice StartupRecord(const RecordSettings& settings);

// The slot's record (allocated when the slot has none) filled as above; the
// slot waits for its first data block (ready_status 0).
TDevice& AddStartupRecord(int slot, const RecordSettings& settings);

} // namespace support
