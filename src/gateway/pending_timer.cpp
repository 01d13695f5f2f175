// The Timer thread until the gateway link is built: it ends at once. The
// link replaces this file.
#include "gateway/link.h"

unsigned TimerProcess(void*) {
    return 0;
}
