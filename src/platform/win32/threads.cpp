// Threads, the thread message loop, priority and time.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/platform.h"

namespace plat {

namespace {

// A thread's message queue exists only once the thread has asked for a
// message; a quit posted before that is retried for this long.
constexpr int kPostQuitAttempts = 40;
constexpr DWORD kPostQuitRetryMs = 25;

struct ThreadStartRecord {
    ThreadBody body;
    void* arg;
};

DWORD WINAPI ThreadTrampoline(LPVOID param) {
    ThreadStartRecord record = *static_cast<ThreadStartRecord*>(param);
    delete static_cast<ThreadStartRecord*>(param);
    return record.body(record.arg);
}

} // namespace

unsigned long CurrentThreadId() {
    return GetCurrentThreadId();
}

bool ThreadStart(Thread& thread, ThreadBody body, void* arg) {
    auto* record = new ThreadStartRecord{body, arg};
    DWORD id = 0;
    HANDLE handle = CreateThread(nullptr, 0, ThreadTrampoline, record, 0, &id);
    if (handle == nullptr) {
        delete record;
        thread = Thread{};
        return false;
    }
    thread.handle = handle;
    thread.id = id;
    return true;
}

void ThreadTerminate(Thread& thread) {
    if (thread.handle != nullptr) {
        TerminateThread(thread.handle, 0);
    }
}

void ThreadJoin(Thread& thread) {
    if (thread.handle != nullptr) {
        WaitForSingleObject(thread.handle, INFINITE);
    }
}

void ThreadClose(Thread& thread) {
    if (thread.handle != nullptr) {
        CloseHandle(thread.handle);
    }
    thread = Thread{};
}

void MessageLoopRun() {
    MSG msg;
    // Creates the thread's queue, so that a quit posted from now on is kept.
    PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    // GetMessage gives 0 for WM_QUIT and -1 on failure; both end the loop.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

void PostQuit(unsigned long thread_id) {
    for (int attempt = 0; attempt < kPostQuitAttempts; ++attempt) {
        if (PostThreadMessageA(thread_id, WM_QUIT, 0, 0)) {
            return;
        }
        // Any failure other than a queue not yet created is final.
        if (GetLastError() != ERROR_INVALID_THREAD_ID) {
            return;
        }
        Sleep(kPostQuitRetryMs);
    }
}

void PumpMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // The quit belongs to the thread's message loop: put it back.
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

void SetNormalPriority() {
    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
}

void SleepMs(unsigned ms) {
    Sleep(ms);
}

void LocalTime(std::time_t when, std::tm& out) {
    if (localtime_s(&out, &when) != 0) {
        out = std::tm{};
    }
}

unsigned ProcessorCount() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
}

// Through the run-time's exit, i.e. ExitProcess: the gateway port is free
// once the process has ended. Terminating the process instead left the port
// taken for a while afterwards under Wine, so a restart could not bind it.
void ProcessExitNow(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace plat
