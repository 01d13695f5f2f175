// The device table: one record per monitored UPS unit.
//
// The first 676 bytes of a record, the device data block, are sent to the
// monitoring clients byte for byte, so their layout is a wire format.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

inline constexpr int kMaxDevices = 32;
inline constexpr size_t kDeviceBlockSize = 676;
inline constexpr size_t kStatusHeaderSize = 96;
inline constexpr size_t kKoraxFrameSize = 106;

// Family codes held in device_type.
inline constexpr std::uint8_t kTypeKorax = 14;
inline constexpr std::uint8_t kTypeVelda = 21;
inline constexpr std::uint8_t kTypeVelda3 = 30;
inline constexpr std::uint8_t kTypeInvalid = 255;

// A unit reached through the KLD347 gateway.
inline constexpr std::uint8_t kConnectionGateway = 4;

// hdr_summary_bits of a KORAX unit: its status byte; with its alarm bytes.
inline constexpr std::uint8_t kKoraxStatusBypass = 0x02;
inline constexpr std::uint8_t kKoraxStatusOnBattery = 0x08;
inline constexpr std::uint8_t kKoraxStatusLowBattery = 0x10;
inline constexpr std::uint8_t kKoraxStatusOverload = 0x80;
inline constexpr std::uint8_t kKoraxAlarm0Bypass = 0x01;
inline constexpr std::uint8_t kKoraxAlarm1Bypass = 0x70;

// hdr_summary_bits of a VELDA unit.
inline constexpr std::uint8_t kVeldaSumOverload = 0x01;
inline constexpr std::uint8_t kVeldaSumAcFailLowBattery = 0x02;
inline constexpr std::uint8_t kVeldaSumAcFail = 0x04;
inline constexpr std::uint8_t kVeldaSumBypass = 0x08;
inline constexpr std::uint8_t kVeldaSumS4Bit3 = 0x10;
inline constexpr std::uint8_t kVeldaSumStandby = 0x20;
inline constexpr std::uint8_t kVeldaSumS4Bit1 = 0x40;

#pragma pack(push, 1)
struct TDevice {
    // ---- device data block (676 bytes, little-endian) ----
    std::uint8_t hdr_status_code;
    std::uint8_t hdr_summary_bits;
    char hdr_condition_text[30];
    std::uint8_t reserved_32[34];
    char hdr_status_text[30];
    std::uint8_t korax_frame[kKoraxFrameSize];
    std::uint8_t reserved_202[14];
    std::uint16_t rating_code;
    char rating_text_1ph[14];
    char rating_text_3ph[14];
    std::uint16_t firmware_number;
    std::uint16_t reading_01;
    std::uint16_t voltage_1, voltage_2, voltage_3;
    std::uint16_t current_1, current_2, current_3;
    std::uint16_t reading_02;
    std::uint16_t reading_03, reading_04, reading_05;
    std::uint16_t power_1, power_2, power_3;
    std::uint16_t load_percent_1, load_percent_2, load_percent_3;
    std::uint16_t reading_06, reading_07, reading_08;
    std::uint16_t reading_09;
    std::uint16_t remaining_minutes;
    std::uint16_t reading_10;
    std::uint16_t reading_11;
    std::uint16_t reading_12;
    std::uint16_t reading_12_scale;
    std::uint16_t reading_13;
    std::uint8_t clock_bytes[6];
    char clock_text[18];
    std::uint8_t reserved_326[2];
    std::uint16_t reading_14;
    std::uint16_t reading_15, reading_16, reading_17;
    std::uint16_t reading_18;
    std::uint16_t reading_19, reading_20, reading_21, reading_22, reading_23, reading_24;
    std::uint16_t reading_25, reading_26, reading_27, reading_28;
    char date_chars[8];
    char date_text[11];
    std::uint8_t reserved_377[9];
    std::uint16_t reading_29;
    std::uint16_t reading_30;
    std::uint16_t reading_31, reading_32, reading_33, reading_34;
    std::uint16_t status_word;
    std::uint8_t alarm_bytes[3];
    std::uint8_t reserved_403[1];
    char alarm_text[12];
    std::uint8_t state_bytes[12];
    char state_text[42];
    std::uint8_t status_flags[8];
    std::uint8_t any_alarm;
    std::uint8_t any_state;
    std::uint8_t reserved_480[8];
    char ident_text_a[17];
    std::uint8_t reserved_505[1];
    char ident_text_b[16];
    std::uint8_t ident_pad;
    std::uint8_t reserved_523[1];
    char version_text[13];
    std::uint8_t reserved_537[5];
    std::uint8_t rs_flag_a;
    std::uint8_t reserved_543[5];
    std::uint16_t rated_power;
    std::uint16_t rated_active_power;
    std::uint16_t reading_35;
    std::uint16_t option_digit;
    std::uint8_t reserved_556[8];
    std::uint8_t configured_flag;
    std::uint8_t reserved_565[57];
    std::uint16_t reading_36;
    std::uint8_t reserved_624[24];
    std::uint16_t rs_flag_b;
    std::uint16_t rs_flag_c;
    std::uint8_t reserved_652[6];
    char option_code[12];
    std::uint16_t reading_37;
    std::uint8_t reserved_672[4];

    // ---- identity, link and status area (not sent as a block) ----
    char name[20];
    std::uint8_t address;
    char ip_address[20];
    std::uint8_t device_type;
    std::uint8_t connection;
    char serial[16];
    std::uint16_t device_number;
    std::uint8_t status_code;
    char condition_text[30];
    std::uint8_t summary_bits;
    char status_text[30];
    std::uint16_t link_timeout;
    std::uint16_t poll_interval;
    char model_code[20];
};
#pragma pack(pop)

// Every offset of the device data block is part of the client protocol.
static_assert(offsetof(TDevice, hdr_status_code) == 0);
static_assert(offsetof(TDevice, hdr_summary_bits) == 1);
static_assert(offsetof(TDevice, hdr_condition_text) == 2);
static_assert(offsetof(TDevice, reserved_32) == 32);
static_assert(offsetof(TDevice, hdr_status_text) == 66);
static_assert(offsetof(TDevice, korax_frame) == 96);
static_assert(offsetof(TDevice, reserved_202) == 202);
static_assert(offsetof(TDevice, rating_code) == 216);
static_assert(offsetof(TDevice, rating_text_1ph) == 218);
static_assert(offsetof(TDevice, rating_text_3ph) == 232);
static_assert(offsetof(TDevice, firmware_number) == 246);
static_assert(offsetof(TDevice, reading_01) == 248);
static_assert(offsetof(TDevice, voltage_1) == 250);
static_assert(offsetof(TDevice, current_1) == 256);
static_assert(offsetof(TDevice, reading_02) == 262);
static_assert(offsetof(TDevice, reading_03) == 264);
static_assert(offsetof(TDevice, power_1) == 270);
static_assert(offsetof(TDevice, load_percent_1) == 276);
static_assert(offsetof(TDevice, reading_06) == 282);
static_assert(offsetof(TDevice, reading_09) == 288);
static_assert(offsetof(TDevice, remaining_minutes) == 290);
static_assert(offsetof(TDevice, reading_10) == 292);
static_assert(offsetof(TDevice, reading_11) == 294);
static_assert(offsetof(TDevice, reading_12) == 296);
static_assert(offsetof(TDevice, reading_12_scale) == 298);
static_assert(offsetof(TDevice, reading_13) == 300);
static_assert(offsetof(TDevice, clock_bytes) == 302);
static_assert(offsetof(TDevice, clock_text) == 308);
static_assert(offsetof(TDevice, reading_14) == 328);
static_assert(offsetof(TDevice, reading_15) == 330);
static_assert(offsetof(TDevice, reading_18) == 336);
static_assert(offsetof(TDevice, reading_19) == 338);
static_assert(offsetof(TDevice, reading_25) == 350);
static_assert(offsetof(TDevice, date_chars) == 358);
static_assert(offsetof(TDevice, date_text) == 366);
static_assert(offsetof(TDevice, reading_29) == 386);
static_assert(offsetof(TDevice, reading_30) == 388);
static_assert(offsetof(TDevice, reading_31) == 390);
static_assert(offsetof(TDevice, status_word) == 398);
static_assert(offsetof(TDevice, alarm_bytes) == 400);
static_assert(offsetof(TDevice, alarm_text) == 404);
static_assert(offsetof(TDevice, state_bytes) == 416);
static_assert(offsetof(TDevice, state_text) == 428);
static_assert(offsetof(TDevice, status_flags) == 470);
static_assert(offsetof(TDevice, any_alarm) == 478);
static_assert(offsetof(TDevice, any_state) == 479);
static_assert(offsetof(TDevice, ident_text_a) == 488);
static_assert(offsetof(TDevice, ident_text_b) == 506);
static_assert(offsetof(TDevice, ident_pad) == 522);
static_assert(offsetof(TDevice, version_text) == 524);
static_assert(offsetof(TDevice, rs_flag_a) == 542);
static_assert(offsetof(TDevice, rated_power) == 548);
static_assert(offsetof(TDevice, rated_active_power) == 550);
static_assert(offsetof(TDevice, reading_35) == 552);
static_assert(offsetof(TDevice, option_digit) == 554);
static_assert(offsetof(TDevice, configured_flag) == 564);
static_assert(offsetof(TDevice, reading_36) == 622);
static_assert(offsetof(TDevice, rs_flag_b) == 648);
static_assert(offsetof(TDevice, rs_flag_c) == 650);
static_assert(offsetof(TDevice, option_code) == 658);
static_assert(offsetof(TDevice, reading_37) == 670);
static_assert(offsetof(TDevice, name) == kDeviceBlockSize);

// The result of the last model-code lookup.
struct TFindModel {
    char code[51];
    std::uint8_t device_type;
};
extern TFindModel FindModel;

// The table: 32 records, slot i from INI.UPS[i]. The pointers never change
// after FillShared; each record is guarded by its own lock, which decoding,
// failure marking and answer building hold, so an answer is a consistent
// snapshot of its record.
extern TDevice* SM_DEV[kMaxDevices];
extern std::mutex SM_DEV_LOCK[kMaxDevices];

// Per-slot link state.
extern std::atomic<std::int32_t> ready_status[kMaxDevices];
extern std::atomic<std::int64_t> timer_lastconn[kMaxDevices];
extern std::atomic<std::int64_t> timer_firstconn[kMaxDevices];

// Results of opening the agent's UDP port and the gateway's TCP port.
extern std::atomic<std::int32_t> tcpip_error;
extern std::atomic<std::int32_t> vorta_error;

// True when the slot's record exists and its name is not empty.
bool DeviceConfigured(int slot);
// True when the slot is configured and its unit is reached through the
// gateway (connection 4).
bool GatewayUnitConfigured(int slot);
// The lowest configured gateway slot (connection 4) with this device
// number, or -1.
int FindGatewaySlot(std::uint16_t device_number);

// Looks a model code up; the filled FindModel, or null when invalid.
const TFindModel* FindUpsModelTxt(const char* code);
// Builds the table from INI and prints it; false when the records cannot
// be allocated.
bool FillShared();
// Copies the status fields into the status header.
void PublishStatusHeader(TDevice& device);
// Marks every configured gateway unit as failed (port failure at start-up).
void MarkGatewayUnitsFailed();

// Decodes one data block into the slot's record (record lock held inside).
void analyze_datavorta(const unsigned char* data, std::uint16_t slot, TDevice* record,
                       std::uint16_t length);
// KORAX: decodes the block and computes the status; record null = SM_DEV[slot].
void prepocet_KORAX_stat(std::uint16_t slot, const unsigned char* data, TDevice* record);
// VELDA: computes the status from the record's decoded fields.
void prepocet_Velda_stat(std::uint16_t slot);

// Frees the table and zeroes the per-slot state (tests).
void DeviceTableReset();
