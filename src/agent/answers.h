// Where each field of the agent's answers lies: offsets from the start of
// the datagram (the 16-byte header included), and for the browse record from
// the start of the record; with the width of each text field. The agent
// builds its answers and the query client reads them by these names.
#pragma once

#include <cstddef>

#include "agent/packet.h"

// Identification answer (GET_IDENTIF).
inline constexpr std::size_t kIdentName = 16;
inline constexpr std::size_t kIdentNameWidth = 20;
inline constexpr std::size_t kIdentIpAddress = 36;
inline constexpr std::size_t kIdentIpAddressWidth = 20;
inline constexpr std::size_t kIdentDeviceNumber = 56; // 16 bits
inline constexpr std::size_t kIdentAddress = 58;
inline constexpr std::size_t kIdentDeviceType = 89;
inline constexpr std::size_t kIdentConnection = 90;
// Reserved bytes 202-215 of the device record, copied as they stand.
inline constexpr std::size_t kIdentReservedBlock = 93;
inline constexpr std::size_t kIdentReservedBlockSize = 14;
inline constexpr std::size_t kIdentModelCode = 123;
inline constexpr std::size_t kIdentModelCodeWidth = 20;

// Status answer (GET_STATUS).
inline constexpr std::size_t kStatusSummaryBits = 17;
inline constexpr std::size_t kStatusText = 18;
inline constexpr std::size_t kStatusTextWidth = 30;
inline constexpr std::size_t kStatusCode = 48;
inline constexpr std::size_t kStatusCondition = 49;
inline constexpr std::size_t kStatusConditionWidth = 30;

// Device data answer (GET_DEVDATA): the device data block follows the header.
inline constexpr std::size_t kDevDataBlock = kHeaderSize;

// Browse record (GET_BROWSEDATA), after the header; offsets within the record.
inline constexpr std::size_t kBrowseRecord = kHeaderSize;
inline constexpr std::size_t kBrowseLocalIp = 104;
inline constexpr std::size_t kBrowseLocalIpWidth = 20;
inline constexpr std::size_t kBrowseName = 124;
inline constexpr std::size_t kBrowseNameWidth = 20;
inline constexpr std::size_t kBrowseDeviceType = 144;
inline constexpr std::size_t kBrowseConnection = 145;
inline constexpr std::size_t kBrowseSerial = 146;
inline constexpr std::size_t kBrowseSerialWidth = 16;
inline constexpr std::size_t kBrowseSlot = 162; // 16 bits, slot + 1
inline constexpr std::size_t kBrowseModelCode = 164;
inline constexpr std::size_t kBrowseModelCodeWidth = 20;
inline constexpr std::size_t kBrowseCondition = 184;
inline constexpr std::size_t kBrowseConditionWidth = 30;
inline constexpr std::size_t kBrowseStatusText = 214;
inline constexpr std::size_t kBrowseStatusTextWidth = 30;
static_assert(kBrowseStatusText + kBrowseStatusTextWidth <= kBrowsePasswordOffset);
static_assert(kBrowseRecord + kBrowseRecordSize == kBrowseAnswerLength);

// Error answer: the request code's low byte, the error code, 0.
inline constexpr std::size_t kErrorRequestCode = 16;
inline constexpr std::size_t kErrorCode = 17;
inline constexpr std::size_t kErrorDetail = 18;
