// Start-up of the device table: the records from the configuration and the
// start-up trace.
#include <cstring>

#include "config/ini.h"
#include "device/device.h"
#include "device/fields.h"
#include "diag/trace.h"
#include "platform/platform.h"

namespace {

constexpr unsigned char kRecordKind = 1;
constexpr size_t kOsNameSize = 128;
// The first status character a VELDA unit starts with: not on standby
// until its first status frame tells otherwise.
constexpr std::uint8_t kVeldaInitialState = 8;

// Fills one slot's record from its configuration entry and prints it.
void FillSlot(int slot) {
    const auto& e = INI.UPS[slot];
    TDevice& dev = *SM_DEV[slot];
    std::lock_guard<std::mutex> lock(SM_DEV_LOCK[slot]);

    if (e.Name[0] == '\0') {
        dev.name[0] = '\0';
        return;
    }
    ready_status[slot] = 0;
    CopyTextField(dev.name, sizeof dev.name, e.Name, sizeof e.Name);
    CopyTextField(dev.ip_address, sizeof dev.ip_address, e.IPAddress, sizeof e.IPAddress);
    CopyTextField(dev.model_code, sizeof dev.model_code, e.Type, sizeof e.Type);
    CopyTextField(dev.serial, sizeof dev.serial, e.Serial, sizeof e.Serial);
    dev.connection = static_cast<std::uint8_t>(e.Connection & 0xFF);
    dev.device_number = e.Device;
    dev.address = e.Address;

    // The model code field may be full without a terminator.
    char code[sizeof dev.model_code + 1] = {};
    memcpy(code, dev.model_code, sizeof dev.model_code);
    if (FindUpsModelTxt(code) == nullptr) {
        beep();
    }
    dev.device_type = FindModel.device_type;
    dev.configured_flag = 1;
    if (dev.device_type == kTypeVelda) {
        dev.state_bytes[0] = kVeldaInitialState;
    }
    dev.link_timeout = e.KLDTimeout;
    dev.poll_interval = e.KLDConnTime;

    printfc_f("Device type: %u   ", unsigned{dev.device_type});
    if (dev.connection == kConnectionGateway) {
        printfc_f("Connection: %s (%.*s)  ", "KLD347  ",
                  FieldLength(dev.ip_address, sizeof dev.ip_address), dev.ip_address);
    } else {
        printfc_f("Connection: %s   ", "?     ");
    }
    printfc_f("Name: %.*s  PRTK: %.*s\n\r", FieldLength(dev.name, sizeof dev.name), dev.name,
              FieldLength(dev.model_code, sizeof dev.model_code), dev.model_code);
}

} // namespace

bool FillShared() {
    for (int slot = 0; slot < kMaxDevices; ++slot) {
        SM_DEV[slot] = static_cast<TDevice*>(
            SHmalloc(sizeof(TDevice), kRecordKind, static_cast<unsigned short>(slot)));
        if (SM_DEV[slot] == nullptr) {
            return false;
        }
    }

    char os_name[kOsNameSize];
    plat::OsName(plat::GetOsCode(), os_name, sizeof os_name);
    printfc_f("Detected system: %s\n\r", os_name);

    for (int slot = 0; slot < kMaxDevices; ++slot) {
        FillSlot(slot);
    }
    printfc("\n\r");
    return true;
}
