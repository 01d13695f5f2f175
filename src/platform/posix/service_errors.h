// Error numbers of the service commands on Linux. They carry the Windows
// numbers of the same conditions, so that both platforms report them alike;
// SystemErrorText gives their texts.
#pragma once

namespace plat {

inline constexpr int kErrorServiceDoesNotExist = 1060;
inline constexpr int kErrorServiceNotActive = 1062;
inline constexpr int kErrorFailedServiceControllerConnect = 1063;
inline constexpr int kErrorServiceExists = 1073;
// Linux only: systemctl refused the request or could not be run.
inline constexpr int kErrorSystemctlFailed = 0x20000001;
// Linux only: the load-order group is not a systemd unit name.
inline constexpr int kErrorInvalidLoadOrderGroup = 0x20000002;
// Linux only: the program path or the data folder holds a control character,
// which would end a line of the unit file and add directives to it.
inline constexpr int kErrorControlCharacterInPath = 0x20000003;

// The text of one of the numbers above, or null.
const char* ServiceErrorText(int error);

} // namespace plat
