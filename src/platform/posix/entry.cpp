// Linux process entry: hands the arguments to the agent's entry logic.
//
// The process ends without running static destructors: the gateway's
// threads keep using the device table until the process is gone.
#include <cstdio>
#include <cstdlib>

#include "service/service.h"

int main(int argc, char** argv) {
    int code = WinMain(argc, argv);
    std::fflush(nullptr);
    std::_Exit(code);
}
