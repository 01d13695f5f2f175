// The device table: the records, the per-slot link state and the lookups
// over them.
#include <cstdlib>
#include <cstring>

#include "device/device.h"
#include "device/fields.h"

// Shared result of FindUpsModelTxt: every call overwrites it and any non-null return points here.
// Its device_type is set to kTypeInvalid first, so after a rejected code FillSlot still reads an
// invalid type from it.
TFindModel FindModel;

// One record per slot, or null before FillShared or after DeviceTableReset; writers of a record
// hold the slot's matching SM_DEV_LOCK entry.
TDevice* SM_DEV[kMaxDevices];
std::mutex SM_DEV_LOCK[kMaxDevices];

// Per-slot link state, all set back to 0 by DeviceTableReset.
std::atomic<std::int32_t> ready_status[kMaxDevices];
std::atomic<std::int64_t> timer_lastconn[kMaxDevices];
std::atomic<std::int64_t> timer_firstconn[kMaxDevices];

std::atomic<std::int32_t> tcpip_error;
std::atomic<std::int32_t> vorta_error;

namespace {

// A model code is at least this long: family prefix, variant, speed digit
// and the rest of the product's code.
constexpr size_t kModelCodeMinLength = 12;
constexpr size_t kFamilyPrefixLength = 5;
constexpr size_t kVariantPos = 5;
constexpr size_t kSpeedDigitPos = 6;

constexpr char kConditionFailed[] = "! General error !";
constexpr char kStatusLinkLost[] = "Communication is lost !";
constexpr std::uint8_t kStatusCodeFailed = 255;

} // namespace

// A slot counts only if its record exists and its name is non-empty; FillSlot clears the name for
// an empty configuration entry.
bool DeviceConfigured(int slot) {
    if (slot < 0 || slot >= kMaxDevices || SM_DEV[slot] == nullptr) {
        return false;
    }
    return SM_DEV[slot]->name[0] != '\0';
}

bool GatewayUnitConfigured(int slot) {
    return DeviceConfigured(slot) && SM_DEV[slot]->connection == kConnectionGateway;
}

// Returns the lowest matching slot when several gateway units share a device number, or -1 if none
// matches.
int FindGatewaySlot(std::uint16_t device_number) {
    for (int slot = 0; slot < kMaxDevices; ++slot) {
        if (GatewayUnitConfigured(slot) && SM_DEV[slot]->device_number == device_number) {
            return slot;
        }
    }
    return -1;
}

const TFindModel* FindUpsModelTxt(const char* code) {
    FindModel.device_type = kTypeInvalid;
    // Bounded to one less than the field, so the terminator written at code[length] always fits.
    size_t length = strnlen(code, sizeof FindModel.code - 1);
    // A short code leaves FindModel.code as the previous call left it.
    if (length < kModelCodeMinLength) {
        return nullptr;
    }

    // The code is stored before it is checked, so a rejected code of valid length still sits in
    // FindModel.code.
    memcpy(FindModel.code, code, length);
    FindModel.code[length] = '\0';

    std::uint8_t type = kTypeInvalid;
    if (strncmp(code, "KORAX", kFamilyPrefixLength) == 0) {
        type = kTypeKorax;
    } else if (strncmp(code, "VELDA", kFamilyPrefixLength) == 0) {
        // Example: "VELDA3..." gives kTypeVelda3, "VELDA1..." gives kTypeVelda.
        type = code[kVariantPos] == '3' ? kTypeVelda3 : kTypeVelda;
    }

    // The serial speed digit: 1200, 2400, 4800 or 9600 baud.
    char speed = code[kSpeedDigitPos];
    bool speed_known = speed == '1' || speed == '2' || speed == '4' || speed == '9';

    if (type == kTypeInvalid || !speed_known) {
        return nullptr;
    }
    FindModel.device_type = type;
    return &FindModel;
}

// Called last by each decoder, so the hdr_ copies only ever change once the working fields are
// complete.
void PublishStatusHeader(TDevice& device) {
    device.hdr_status_code = device.status_code;
    device.hdr_summary_bits = device.summary_bits;
    memcpy(device.hdr_condition_text, device.condition_text, sizeof device.hdr_condition_text);
    memcpy(device.hdr_status_text, device.status_text, sizeof device.hdr_status_text);
}

void MarkGatewayUnitsFailed() {
    for (int slot = 0; slot < kMaxDevices; ++slot) {
        if (!GatewayUnitConfigured(slot)) {
            continue;
        }
        std::lock_guard<std::mutex> lock(SM_DEV_LOCK[slot]);
        TDevice& dev = *SM_DEV[slot];
        dev.status_code = kStatusCodeFailed;
        // The source size includes the NUL, at which strnlen stops the copy.
        CopyTextField(dev.condition_text, sizeof dev.condition_text, kConditionFailed,
                      sizeof kConditionFailed);
        CopyTextField(dev.status_text, sizeof dev.status_text, kStatusLinkLost,
                      sizeof kStatusLinkLost);
        PublishStatusHeader(dev);
    }
}

void DeviceTableReset() {
    for (int slot = 0; slot < kMaxDevices; ++slot) {
        // The records come from SHmalloc, which takes them from the C heap.
        free(SM_DEV[slot]);
        SM_DEV[slot] = nullptr;
        ready_status[slot] = 0;
        timer_lastconn[slot] = 0;
        timer_firstconn[slot] = 0;
    }
    tcpip_error = 0;
    vorta_error = 0;
    // Clears the last model lookup as well.
    memset(&FindModel, 0, sizeof FindModel);
}
