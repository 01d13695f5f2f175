#include "config_fixture.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>

namespace cfgtest {

TempFolder::TempFolder() {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        const std::string name =
            "quorvant-config-" + std::to_string(random()) + "-" + std::to_string(counter++);
        path_ = base / name;
        if (std::filesystem::create_directory(path_)) {
            break;
        }
    }
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::folder() const {
    std::string text = path_.string();
    text += static_cast<char>(std::filesystem::path::preferred_separator);
    return text;
}

std::string TempFolder::Write(const std::string& name, const std::string& content) const {
    const std::filesystem::path file = path_ / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return file.string();
}

int ConfigTest::Encode(std::uint8_t kind, const std::string& content, const char* name) {
    const std::string path = temp_.Write(name, content);
    return EncodeINIFile(kind, path.c_str());
}

long FirstOtherNonZero(const void* field, std::size_t width) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&INI);
    const auto* start = static_cast<const unsigned char*>(field);
    for (std::size_t i = 0; i < sizeof INI; ++i) {
        const bool inside = bytes + i >= start && bytes + i < start + width;
        if (!inside && bytes[i] != 0) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

std::uint32_t FieldNumber(const void* field, std::size_t width) {
    if (width == 1) {
        return *static_cast<const std::uint8_t*>(field);
    }
    std::uint16_t value;
    std::memcpy(&value, field, sizeof value);
    return value;
}

} // namespace cfgtest
