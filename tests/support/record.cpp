#include "support/record.h"

#include <algorithm>
#include <cstring>

#include "diag/trace.h"

namespace support {

namespace {

// Characters up to the field's width; the rest of the field NUL.
void CopyText(char* field, std::size_t width, const std::string& text) {
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(text.size(), width));
}

} // namespace

void FillStartupRecord(TDevice& record, const RecordSpec& spec) {
    std::memset(&record, 0, sizeof record);
    CopyText(record.name, sizeof record.name, spec.name);
    CopyText(record.ip_address, sizeof record.ip_address, spec.ip_address);
    CopyText(record.model_code, sizeof record.model_code, spec.model_code);
    CopyText(record.serial, sizeof record.serial, spec.serial);
    record.device_number = spec.device_number;
    record.device_type = spec.device_type;
    record.connection = spec.connection;
    record.address = spec.address;
    record.link_timeout = spec.link_timeout;
    record.poll_interval = spec.poll_interval;
    record.configured_flag = 1;
    if (spec.device_type == kTypeVelda)
        record.state_bytes[0] = kVeldaStartState;
}

TDevice StartupRecord(const RecordSpec& spec) {
    TDevice record;
    FillStartupRecord(record, spec);
    return record;
}

TDevice& AddStartupRecord(int slot, const RecordSpec& spec) {
    if (SM_DEV[slot] == nullptr)
        SM_DEV[slot] =
            static_cast<TDevice*>(SHmalloc(sizeof(TDevice), 1, static_cast<unsigned short>(slot)));
    FillStartupRecord(*SM_DEV[slot], spec);
    ready_status[slot] = 0;
    return *SM_DEV[slot];
}

} // namespace support
