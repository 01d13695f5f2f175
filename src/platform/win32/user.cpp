// Messages to the interactive user: Terminal Services binding, message
// boxes by Windows version, the beep.
#include <windows.h>

#include <atomic>
#include <cstring>

#include "platform/platform.h"

namespace plat {

namespace {

using WtsGetActiveConsoleSessionIdFn = DWORD(WINAPI*)();
using WtsSendMessageFn = BOOL(WINAPI*)(HANDLE server, DWORD session, LPSTR title,
                                       DWORD title_length, LPSTR message, DWORD message_length,
                                       DWORD style, DWORD timeout, DWORD* response, BOOL wait);

constexpr char kKernelLibrary[] = "KERNEL32.DLL";
constexpr char kWtsLibrary[] = "WTSAPI32.DLL";
constexpr char kActiveConsoleSessionName[] = "WTSGetActiveConsoleSessionId";
constexpr char kSendMessageName[] = "WTSSendMessageA";

// The current Terminal Services server: the local one.
const HANDLE kWtsCurrentServer = nullptr;
// No time limit: the sender waits for the user's answer.
constexpr DWORD kWtsNoTimeout = 0;
// MessageBeep's simple beep (not a wave sound).
constexpr UINT kSimpleBeep = 0xFFFFFFFF;

// The already loaded system library; never loaded or released here.
std::atomic<HMODULE> hlibKernel{nullptr};
std::atomic<HMODULE> hlibWts{nullptr};
std::atomic<WtsGetActiveConsoleSessionIdFn> lpfnWTSGetActiveConsoleSessionId{nullptr};
std::atomic<WtsSendMessageFn> lpfnWTSSendMessage{nullptr};

} // namespace

void TerminalServicesBind() {
    if (hlibKernel.load() == nullptr) {
        hlibKernel = GetModuleHandleA(kKernelLibrary);
    }
    if (hlibWts.load() == nullptr) {
        hlibWts = LoadLibraryA(kWtsLibrary);
    }
    if (HMODULE kernel = hlibKernel.load(); kernel != nullptr) {
        lpfnWTSGetActiveConsoleSessionId = reinterpret_cast<WtsGetActiveConsoleSessionIdFn>(
            reinterpret_cast<void*>(GetProcAddress(kernel, kActiveConsoleSessionName)));
    }
    if (HMODULE wts = hlibWts.load(); wts != nullptr) {
        lpfnWTSSendMessage = reinterpret_cast<WtsSendMessageFn>(
            reinterpret_cast<void*>(GetProcAddress(wts, kSendMessageName)));
    }
}

void TerminalServicesRelease() {
    // The entry point goes with its library: a message sent after the release
    // shows nothing instead of calling into an unloaded module.
    lpfnWTSSendMessage = nullptr;
    if (HMODULE wts = hlibWts.exchange(nullptr); wts != nullptr) {
        FreeLibrary(wts);
    }
}

int MessageBoxUser(const char* text, const char* caption, unsigned long style) {
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExA(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT) {
        return 0;
    }
    DWORD major = version.dwMajorVersion;
    DWORD minor = version.dwMinorVersion;

    // Windows NT 4, 2000 and 2003 show a box on the caller's desktop.
    if (major == 4 || (major == 5 && (minor == 0 || minor == 2))) {
        return MessageBoxA(nullptr, text, caption, style);
    }
    // XP and later keep services off the user's desktop: the message goes
    // to the session attached to the physical console.
    if ((major == 5 && (minor == 1 || minor > 2)) || major == 6) {
        WtsGetActiveConsoleSessionIdFn session_of = lpfnWTSGetActiveConsoleSessionId.load();
        WtsSendMessageFn send = lpfnWTSSendMessage.load();
        if (session_of == nullptr || send == nullptr) {
            return 0;
        }
        DWORD response = 0;
        send(kWtsCurrentServer, session_of(), const_cast<LPSTR>(caption),
             static_cast<DWORD>(strlen(caption)), const_cast<LPSTR>(text),
             static_cast<DWORD>(strlen(text)), style, kWtsNoTimeout, &response, TRUE);
        return static_cast<int>(response);
    }
    return 0;
}

void Beep() {
    MessageBeep(kSimpleBeep);
}

} // namespace plat
