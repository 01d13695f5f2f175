// Options of listening TCP sockets.
#include "platform/platform.h"

namespace plat {

// Winsock's SO_REUSEADDR lets a second socket bind a port in use; the
// default already allows a bind past TIME_WAIT.
bool ListenAddressReuse() {
    return false;
}

} // namespace plat
