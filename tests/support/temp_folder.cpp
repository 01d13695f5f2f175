/*
 * Gives each test a freshly made folder of its own, with helpers to build paths in it and to
 * write, read and test for files there. The destructor removes the folder with everything in it.
 * UseAsDataFolder points the agent's program and all-users folders at it.
 */
#include "support/temp_folder.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "service/folders.h"

namespace support {

namespace fs = std::filesystem;

TempFolder::TempFolder(const std::string& what, const fs::path& base) {
    // Several test programs run at once: a random name, and a count for
    // folders made within one program.
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    for (;;) {
        const fs::path candidate = base / ("quorvant-" + what + "-" + std::to_string(random()) +
                                           "-" + std::to_string(counter++));
        // create_directory returns false when the name already exists, so the loop draws another
        // name; other failures throw from create_directory.
        if (fs::create_directory(candidate)) {
            path_ = candidate.string();
            break;
        }
    }
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // The error is dropped so the destructor never throws; a folder that cannot be removed stays
    // behind.
    fs::remove_all(path_, ignored);
}

std::string TempFolder::folder() const {
    // For example, "/tmp/quorvant-test-42-0" becomes "/tmp/quorvant-test-42-0/" on a system whose
    // separator is '/'.
    return path_ + static_cast<char>(fs::path::preferred_separator);
}

std::string TempFolder::Write(const std::string& name, const std::string& content) const {
    const fs::path file = fs::path(path_) / name;
    // trunc drops any earlier content of the file, and binary keeps line ends byte for byte.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return file.string();
}

std::string TempFolder::Read(const std::string& name) const {
    std::ifstream in(fs::path(path_) / name, std::ios::binary);
    std::stringstream text;
    // When the file cannot be opened, nothing is copied and the result is empty.
    text << in.rdbuf();
    return text.str();
}

bool TempFolder::Exists(const std::string& name) const {
    return fs::exists(fs::path(path_) / name);
}

void TempFolder::UseAsDataFolder() const {
    const std::string dir = folder();
    // snprintf cuts a path longer than the buffer and always ends it with a NUL.
    std::snprintf(ProgramDir, sizeof ProgramDir, "%s", dir.c_str());
    std::snprintf(AllUserDir, sizeof AllUserDir, "%s", dir.c_str());
}

} // namespace support
