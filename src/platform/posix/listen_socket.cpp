// Options of listening TCP sockets.
#include "platform/platform.h"

namespace plat {

bool ListenAddressReuse() {
    return true;
}

} // namespace plat
