// The console: created for the foreground mode, released, attached to the
// shell's for commands that print, and written to.
#include <windows.h>

#include "platform/platform.h"

namespace plat {

namespace {

// The standard output the process started with, taken before the entry runs
// and before any console is created. A GUI program started with redirected
// handles (a pipe under a test harness, a file) keeps writing there when it
// creates its console; one started without them writes to that console.
const HANDLE started_output = GetStdHandle(STD_OUTPUT_HANDLE);

bool Usable(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// The current standard output: it follows redirections made by the C
// run-time (_dup2 on descriptor 1 sets it), as test harnesses do.
HANDLE OutputHandle() {
    return GetStdHandle(STD_OUTPUT_HANDLE);
}

void WriteAll(HANDLE out, const char* text, size_t length) {
    if (!Usable(out) || length == 0) {
        return;
    }
    DWORD written = 0;
    if (length <= MAXDWORD &&
        WriteConsoleA(out, text, static_cast<DWORD>(length), &written, nullptr) &&
        written == length) {
        return;
    }
    // Not a console (a pipe or a file), or a console that refuses the text.
    while (length > 0) {
        DWORD chunk = length > MAXDWORD ? MAXDWORD : static_cast<DWORD>(length);
        if (!WriteFile(out, text, chunk, &written, nullptr) || written == 0) {
            return;
        }
        text += written;
        length -= written;
    }
}

} // namespace

void ConsoleCreate() {
    if (!AllocConsole()) {
        return;
    }
    // The new console takes the control events; the output stays where the
    // process was started to write.
    if (Usable(started_output)) {
        SetStdHandle(STD_OUTPUT_HANDLE, started_output);
    }
}

void ConsoleRelease() {
    FreeConsole();
}

void ConsoleAttachParent() {
    if (Usable(started_output) || !AttachConsole(ATTACH_PARENT_PROCESS)) {
        return; // redirected, or started without a console
    }
    // The attached console's output is not yet the process's standard output.
    HANDLE out = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (Usable(out)) {
        SetStdHandle(STD_OUTPUT_HANDLE, out);
    }
}

void ConsoleWrite(const char* text, size_t length) {
    WriteAll(OutputHandle(), text, length);
}

} // namespace plat
