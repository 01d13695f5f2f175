/*
 * Fills device records the way start-up leaves a configured slot: the whole record zeroed, texts
 * copied into their fixed fields, numeric settings taken over and configured_flag set.
 * StartupRecord returns such a record by value. AddStartupRecord fills the record held in SM_DEV
 * for a slot, allocating it first when the slot is empty.
 */
#include "support/record.h"

#include <algorithm>
#include <cstring>

#include "diag/trace.h"

namespace support {

namespace {

// Characters up to the field's width; the rest of the field NUL.
void CopyText(char* field, std::size_t width, const std::string& text) {
    std::memset(field, 0, width);
    // A text as long as the field or longer fills it completely and leaves no terminating NUL.
    std::memcpy(field, text.data(), std::min(text.size(), width));
}

} // namespace

void FillStartupRecord(TDevice& record, const RecordSettings& settings) {
    // Zeroing the whole record first leaves every field not set below at zero.
    std::memset(&record, 0, sizeof record);
    CopyText(record.name, sizeof record.name, settings.name);
    CopyText(record.ip_address, sizeof record.ip_address, settings.ip_address);
    CopyText(record.model_code, sizeof record.model_code, settings.model_code);
    CopyText(record.serial, sizeof record.serial, settings.serial);
    record.device_number = settings.device_number;
    record.device_type = settings.device_type;
    record.connection = settings.connection;
    record.address = settings.address;
    record.link_timeout = settings.link_timeout;
    record.poll_interval = settings.poll_interval;
    record.configured_flag = 1;
    if (settings.device_type == kTypeVelda)
        record.state_bytes[0] = kVeldaStartState;
}

TDevice StartupRecord(const RecordSettings& settings) {
    TDevice record;
    FillStartupRecord(record, settings);
    return record;
}

TDevice& AddStartupRecord(int slot, const RecordSettings& settings) {
    // An existing record is reused and overwritten, so a second call for the same slot returns the
    // same record.
    if (SM_DEV[slot] == nullptr)
        SM_DEV[slot] =
            static_cast<TDevice*>(SHmalloc(sizeof(TDevice), 1, static_cast<unsigned short>(slot)));
    FillStartupRecord(*SM_DEV[slot], settings);
    ready_status[slot] = 0;
    return *SM_DEV[slot];
}

} // namespace support
