// The trace routine and the small utilities the device table uses.
#include "diag/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "config/folders.h"
#include "platform/platform.h"

std::atomic<std::uint8_t> bDebug{0};
std::atomic<std::uint8_t> bDebugLog{0};
std::atomic<std::uint8_t> k_monitor{0};
std::atomic<std::uint8_t> k_monitor1{0};

namespace {
// One call's text reaches the console and the file as one piece.
std::mutex g_trace_lock;

constexpr size_t kFormatBufferSize = 1024; // longest formatted trace text
constexpr size_t kPathSize = 256;
constexpr size_t kChunkSize = 512; // LF -> CR LF conversion buffer
} // namespace

long AppendTextLine(const char* path, const char* text, size_t length) {
    if (!plat::FileExists(path)) {
        plat::CreateSharedFile(path);
    }
    std::FILE* file = plat::OpenLogFile(path, false);
    if (file == nullptr) {
        file = plat::OpenLogFile(path, true);
    }
    if (file == nullptr) {
        return -1;
    }
    // Text-mode line ends, written by hand so both platforms store the same bytes.
    char chunk[kChunkSize + 2];
    size_t used = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') {
            chunk[used++] = '\r';
        }
        chunk[used++] = text[i];
        if (used >= kChunkSize) {
            std::fwrite(chunk, 1, used, file);
            used = 0;
        }
    }
    if (used > 0) {
        std::fwrite(chunk, 1, used, file);
    }
    // The Windows C library's ftell does not count unflushed appended bytes
    // from the end of the file: measure at the end explicitly.
    std::fseek(file, 0, SEEK_END);
    long size = std::ftell(file);
    std::fclose(file);
    return size;
}

void RotateLogFile(const char* path) {
    // The backup is the same name with its last character replaced by "0".
    char backup[kPathSize];
    std::snprintf(backup, sizeof backup, "%s", path);
    size_t length = std::strlen(backup);
    if (length == 0) {
        return;
    }
    backup[length - 1] = '0';
    std::remove(backup);
    std::rename(path, backup);
    // Even when the move failed, the next line starts a new file.
    std::remove(path);
}

void printfc(const char* text) {
    if (text == nullptr) {
        return;
    }
    bool console = bDebug.load() != 0;
    bool log = bDebugLog.load() != 0;
    if (!console && !log) {
        return;
    }
    size_t length = std::strlen(text);
    std::lock_guard lock(g_trace_lock);
    if (console) {
        plat::ConsoleWrite(text, length);
    }
    if (!log) {
        return;
    }
    char path[kPathSize];
    if (!DataFilePath(path, sizeof path, kDebugLogName)) {
        return;
    }
    if (AppendTextLine(path, text, length) > kDebugLogLimit) {
        RotateLogFile(path);
    }
}

void printfc_f(const char* format, ...) {
    if (bDebug.load() == 0 && bDebugLog.load() == 0) {
        return;
    }
    char buffer[kFormatBufferSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    printfc(buffer);
}

void sleepp(int seconds) {
    constexpr unsigned kPumpIntervalMs = 50;
    std::time_t start = std::time(nullptr);
    while (std::time(nullptr) - start <= seconds) {
        plat::PumpMessages();
        plat::SleepMs(kPumpIntervalMs);
    }
}

void beep() {
    plat::Beep();
}

void* SHmalloc(unsigned long long size, unsigned char /*kind*/, unsigned short /*id*/) {
    if (size == 0 || size > static_cast<unsigned long long>(SIZE_MAX)) {
        return nullptr;
    }
    return std::calloc(1, static_cast<size_t>(size));
}

void TraceReset() {
    bDebug = 0;
    bDebugLog = 0;
    k_monitor = 0;
    k_monitor1 = 0;
}
