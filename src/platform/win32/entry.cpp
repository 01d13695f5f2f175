// The process entry of the Windows GUI program.
//
// mingw-w64's compiler gives every function named WinMain C linkage, so the
// agent's WinMain(int, char**) is itself the C symbol "WinMain" and cannot
// sit beside the (HINSTANCE, HINSTANCE, LPSTR, int) entry of <windows.h>.
// The run-time's start-up code calls main() in GUI programs as well (it only
// supplies a main() that calls the system's WinMain when the program has
// none), so the entry is main(), which hands the run-time's argument list to
// the agent. The executable stays a GUI-subsystem program (-mwindows).
//
// The process ends without running static destructors: the gateway's
// threads keep using the device table until the process is gone.
#include "platform/platform.h"
#include "service/service.h"

int main(int argc, char** argv) {
    plat::ProcessExitNow(WinMain(argc, argv));
}
