// Linux process entry: hands the arguments to the agent's entry logic.
//
// The process ends without running static destructors: the gateway's
// threads keep using the device table until the process is gone.
#include "platform/platform.h"
#include "service/service.h"

int main(int argc, char** argv) {
    plat::ProcessExitNow(WinMain(argc, argv));
}
