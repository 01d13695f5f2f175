// What the Linux backend's signal handling offers its service manager side.
#pragma once

namespace plat {

// Under systemd SIGTERM is the service manager's stop control: it runs this
// handler (in normal thread context) instead of the termination handler.
using StopControl = void (*)();
void InstallServiceStopControl(StopControl handler);

} // namespace plat
