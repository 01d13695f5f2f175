// All process-wide state of the agent back to how the process starts, so
// that nothing one test, fuzz input or benchmark leaves reaches the next.
#pragma once

namespace support {

// Closes the agent's socket and the gateway link, frees the device
// records, and empties the configuration, the folders, the trace switches
// and the communication trace.
void ResetProcessState();

} // namespace support
