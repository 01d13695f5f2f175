// Linux backend: threads, the message loop and time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <set>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "platform/platform.h"

namespace plat {

namespace {
// The quit requests of threads that run a message loop.
std::mutex g_loop_lock;
std::condition_variable g_loop_wake;
std::set<unsigned long> g_quit_requested;

// What a new thread needs from its creator, and the id it reports back:
// the creator waits for it, so that a thread's id is the one the thread
// itself sees (gettid), as on Windows, and not the library's handle.
struct StartBlock {
    ThreadBody body;
    void* arg;
    std::mutex lock;
    std::condition_variable reported;
    unsigned long id = 0;
};

void* ThreadTrampoline(void* p) {
    auto* block = static_cast<StartBlock*>(p);
    ThreadBody body = block->body;
    void* arg = block->arg;
    {
        std::lock_guard guard(block->lock);
        block->id = CurrentThreadId();
        block->reported.notify_one();
    }
    // The block belongs to the creator, which may be gone from here on.
    body(arg);
    return nullptr;
}
} // namespace

unsigned long CurrentThreadId() {
    return static_cast<unsigned long>(syscall(SYS_gettid));
}

bool ThreadStart(Thread& thread, ThreadBody body, void* arg) {
    StartBlock block{body, arg, {}, {}, 0};
    auto* handle = new pthread_t;
    if (pthread_create(handle, nullptr, ThreadTrampoline, &block) != 0) {
        delete handle;
        thread = Thread{};
        return false;
    }
    std::unique_lock guard(block.lock);
    block.reported.wait(guard, [&block] { return block.id != 0; });
    thread.handle = handle;
    thread.id = block.id;
    return true;
}

// Linux is always the newest class of system, so threads are told to end by
// their flags and never terminated from outside.
void ThreadTerminate(Thread& /*thread*/) {}

void ThreadJoin(Thread& thread) {
    if (thread.handle != nullptr) {
        auto* handle = static_cast<pthread_t*>(thread.handle);
        pthread_join(*handle, nullptr);
        delete handle;
        thread.handle = nullptr;
    }
}

void ThreadClose(Thread& thread) {
    if (thread.handle != nullptr) {
        auto* handle = static_cast<pthread_t*>(thread.handle);
        pthread_detach(*handle);
        delete handle;
        thread.handle = nullptr;
    }
}

void MessageLoopRun() {
    unsigned long self = CurrentThreadId();
    std::unique_lock lock(g_loop_lock);
    g_loop_wake.wait(lock, [self] { return g_quit_requested.count(self) != 0; });
    g_quit_requested.erase(self);
}

void PostQuit(unsigned long thread_id) {
    {
        std::lock_guard lock(g_loop_lock);
        g_quit_requested.insert(thread_id);
    }
    g_loop_wake.notify_all();
}

void PumpMessages() {}
void SetNormalPriority() {}

void SleepMs(unsigned ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

unsigned ProcessorCount() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

void ProcessExitNow(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

void LocalTime(std::time_t when, std::tm& out) {
    localtime_r(&when, &out);
}

} // namespace plat
