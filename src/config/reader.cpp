// The INI reader: a line parser driven by the name tables.
#include <cstdio>
#include <cstring>

#include "config/ini.h"
#include "config/schema.h"
#include "service/folders.h"

std::uint8_t actual_section = kNoSection;
const char* p_s = nullptr;
std::uint8_t g_index = 0;

namespace {

constexpr std::size_t kLineBufferSize = 300;
constexpr int kLineReadMax = 298; // characters of one read
constexpr std::size_t kPathSize = 256;

// Reads one line as fgets would in text mode: at most `max` characters, up
// to and including the first LF, with CR LF taken as one LF whatever the
// platform. A lone CR stays. False on a read error.
bool ReadLine(std::FILE* file, char* line, int max) {
    int n = 0;
    while (n < max) {
        int c = std::getc(file);
        if (c == EOF) {
            break;
        }
        if (c == '\r') {
            const int next = std::getc(file);
            if (next == '\n') {
                c = '\n';
            } else if (next != EOF) {
                std::ungetc(next, file);
            }
        }
        line[n++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    return !std::ferror(file);
}

// Exact match of `name` (`length` bytes) with a NUL-padded slot; an empty
// slot or name matches nothing.
bool SlotMatches(const char* slot, const char* name, std::size_t length) {
    return length > 0 && length < static_cast<std::size_t>(kNameSize) &&
           std::memcmp(slot, name, length) == 0 && slot[length] == '\0';
}

void ReadHeader(std::uint8_t kind, const char* line) {
    const char* end = std::strchr(line, ']');
    if (end == nullptr) {
        return;
    }
    const char* name = line + 1;
    const std::size_t length = static_cast<std::size_t>(end - name);
    for (int s = 0; s < kSectionSlots; ++s) {
        if (SlotMatches(SectionNames[kind][s], name, length)) {
            actual_section = static_cast<std::uint8_t>(s);
            return;
        }
    }
}

void ReadKeyLine(std::uint8_t kind, char* line) {
    if (actual_section == kNoSection) {
        return;
    }
    char* equals = std::strchr(line, '=');
    if (equals == nullptr) {
        return;
    }
    const std::uint8_t group = IniKeyGroup(kind, actual_section);
    if (group == kNoKeyGroup) {
        return;
    }
    const std::size_t length = static_cast<std::size_t>(equals - line);
    for (int k = 0; k < kKeySlots; ++k) {
        if (!SlotMatches(LineNames[kind][group][k], line, length)) {
            continue;
        }
        char* value = equals + 1;
        if (*value == '"') {
            ++value;
        }
        char* end = std::strchr(value, '"');
        if (end == nullptr) {
            end = std::strchr(value, '\n');
        }
        if (end != nullptr) {
            *end = '\0';
        }
        p_s = value;
        FillVar(kind, actual_section, static_cast<std::uint8_t>(k));
        p_s = nullptr;
        return;
    }
}

void ReadLineOf(std::uint8_t kind, char* line) {
    switch (static_cast<unsigned char>(line[0])) {
    case '[':
        ReadHeader(kind, line);
        break;
    case '\0':
    case 0x07:
    case '\n':
    case ' ':
    case ';':
        break;
    default:
        ReadKeyLine(kind, line);
        break;
    }
}

// Path of a data folder file; false when it does not fit.
bool DataPath(char (&path)[kPathSize], const char* name) {
    return DataFilePath(path, sizeof path, name);
}

} // namespace

int EncodeINIFile(std::uint8_t kind, const char* path) {
    if (kind >= kIniKinds || path == nullptr) {
        return 1;
    }
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return 1;
    }
    actual_section = kNoSection;
    char line[kLineBufferSize];
    while (!std::feof(file)) {
        std::memset(line, 0, sizeof line);
        if (!ReadLine(file, line, kLineReadMax)) {
            break; // a read error would never reach the end of the file
        }
        ReadLineOf(kind, line);
    }
    std::fclose(file);
    return 0;
}

int LoadGroupsINI() {
    char path[kPathSize];
    const bool fits = DataPath(path, kGroupIniTemplate);
    // "xx" are the fifth and sixth characters from the end of the path.
    const std::size_t digits = fits ? std::strlen(path) - 6 : 0;
    int result = 1;
    for (int g = 0; g < kGroupFiles; ++g) {
        g_index = static_cast<std::uint8_t>(g);
        if (!fits) {
            result = 1;
            continue;
        }
        path[digits] = static_cast<char>('0' + g / 10);
        path[digits + 1] = static_cast<char>('0' + g % 10);
        result = EncodeINIFile(GroupFile, path);
    }
    return result;
}

namespace {

int LoadFile(std::uint8_t kind, const char* name) {
    char path[kPathSize];
    if (!DataPath(path, name)) {
        return 1; // a path that does not fit is a file that cannot be opened
    }
    return EncodeINIFile(kind, path);
}

} // namespace

int LoadINI() {
    std::memset(&INI, 0, sizeof INI);
    int result = LoadFile(MainFile, kMainIniName);
    if (result != 0) {
        return result;
    }
    // The other files are optional: only a failure beyond "cannot open" stops.
    result = LoadFile(JobsFile, kJobsIniName);
    if (result > 1) {
        return result;
    }
    result = LoadFile(JobsStsFile, kJobsStsIniName);
    if (result > 1) {
        return result;
    }
    result = LoadGroupsINI();
    if (result > 1) {
        return result;
    }
    result = LoadFile(SensorFile, kSensorIniName);
    return result > 1 ? result : 0;
}
