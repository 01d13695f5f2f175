// The usage text and the version, for --help and --version.
#include <cstdio>

#include "platform/platform.h"
#include "service/check.h"
#include "service/service.h"
#include "service/version.h"

namespace {

// The options, commands and exit statuses listed here match ReadOptions, WinMain and
// kExitNormal/kExitSignal/kExitNoConfig, and the "levels 3/2" are ApplyConfiguredTrace's defaults.
// Any change to those must be reflected in this text.
const char kUsage[] = "usage: quorvant [TRACE OPTION]... [COMMAND]\n"
                      "\n"
                      "Quorvant is the background agent of the Balvix UPS-monitoring product: it\n"
                      "takes the KLD347 gateway's data on TCP port 799 and answers the monitoring\n"
                      "clients on UDP. Without options it runs as the service under the service\n"
                      "manager.\n"
                      "\n"
                      "Options are read from left to right; trace options set the trace, the\n"
                      "first command ends the reading.\n"
                      "\n"
                      "Trace options (run the agent in the foreground unless a command follows):\n"
                      "  -debug           trace on the console, levels 3/2\n"
                      "  -debugmax        trace on the console, every level at 10\n"
                      "  -log             trace on the console and in debugkld.log\n"
                      "  -logmax          the same with every level at 10\n"
                      "\n"
                      "Commands:\n"
                      "  -install [GROUP]   install the service, started at boot, after GROUP\n"
                      "  -install1 [GROUP]  install the service, started on demand\n"
                      "  -remove            remove the service\n"
                      "  -start             start the service\n"
                      "  -stop              stop the service\n"
                      "  -restart           stop the service, then start it again\n"
                      "  -quit              run the stop sequence in this process\n"
                      "  -check             check the configuration in the data folder and print\n"
                      "                     what the agent would read; exit status 0 when\n"
                      "                     balvix.ini loads, 2 when it cannot be opened\n"
                      "  --help             this text\n"
                      "  --version          the program's version\n"
                      "\n"
                      "The data folder holds balvix.ini (required), jobs.ini, jobsSTS.ini,\n"
                      "group_00.ini to group_09.ini and sensor.ini, and the logs debugkld.log\n"
                      "and event.log.\n"
                      "\n"
                      "Exit status: 0 normally, 1 after a termination signal, 2 when balvix.ini\n"
                      "cannot be opened.\n";

} // namespace

void PrintUsage() {
    // Written raw in one call, without the terminating null, rather than through PrintOut, whose
    // output is bounded.
    plat::ConsoleWrite(kUsage, sizeof kUsage - 1);
}

void PrintVersion() {
    // One line, the program name and kQuorvantVersion separated by a space.
    PrintOut("%s %s\n", "quorvant", kQuorvantVersion);
}
