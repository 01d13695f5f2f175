// The service control manager commands and the service's own entry.
#pragma once

// 0 installs for automatic start, 1 for start on demand. 0 on success.
int CmdInstallService(int on_demand);
void CmdRemoveService();
void CmdStopService();
void CmdStartService();
// Registers the event source of the application event log.
void MakeRegistryEntry();
// Shows an error message to the interactive user, also from a service.
int MessageBoxWin(const char* text, const char* caption, unsigned long style);
// Called by the service control manager on a thread of its own.
void ServiceMain();
