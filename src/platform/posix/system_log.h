// The system log's identity, set once for the process.
#pragma once

namespace plat {

// Opens the system log under the product's name the first time; later
// calls do nothing, so that records from any thread never race on it.
void OpenSystemLog();

} // namespace plat
