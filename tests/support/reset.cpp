#include "support/reset.h"

#include "agent/server.h"
#include "device/device.h"
#include "diag/comm_trace.h"
#include "gateway/link.h"
#include "service/service.h"

namespace support {

void ResetProcessState() {
    // The link first: its workers write the device records.
    GatewayReset();
    AgentReset();
    DeviceTableReset();
    CommTraceReset();
    // The service's own state, the folders, the trace and the configuration.
    ServiceReset();
}

} // namespace support
