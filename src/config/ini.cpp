// The configuration record and FillVar, which stores one key's value in it.
#include "config/ini.h"

#include <climits>
#include <cstring>

#include "config/schema.h"

TIni INI;

namespace {

constexpr std::uint16_t kWapDefaultPort = 9200;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a signed decimal number as atoi does: leading white space, an
// optional sign, digits up to the first non-digit; no digits read as 0.
// A value beyond 32 bits saturates at INT32_MIN or INT32_MAX.
std::int32_t ReadNumber(const char* text) {
    while (IsBlank(*text)) {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    std::int64_t value = 0;
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT32_MIN) : INT32_MAX;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > limit) {
            value = limit;
        }
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

void StoreText(unsigned char* field, std::size_t width, const char* text) {
    const std::size_t length = strnlen(text, width);
    std::memcpy(field, text, length);
    std::memset(field + length, 0, width - length);
}

// Only jobs 0, 6, 8, 10, ... 28 of "jobs.ini" keep their Shutdown value.
bool JobKeepsShutdown(IniShutdown rule, int entry) {
    switch (rule) {
    case IniShutdown::Store:
        return true;
    case IniShutdown::JobsFile:
        return entry % 2 == 0 && entry != 2 && entry != 4;
    case IniShutdown::Never:
        return false;
    }
    return false;
}

} // namespace

void FillVar(std::uint8_t kind, std::uint8_t section, std::uint8_t key) {
    const IniKindDef* schema = IniSchema(kind);
    const IniSectionDef* sec = IniFindSection(kind, section);
    if (schema == nullptr || sec == nullptr) {
        return;
    }
    const int entry = section - sec->first;
    const IniKeyGroupDef& group = schema->groups[sec->group];
    if (entry >= sec->stored || key >= group.count) {
        return;
    }
    if (schema->group_record && g_index >= kGroupFiles) {
        return;
    }
    const IniKeyDef& field = group.keys[key];
    std::size_t offset = sec->base + static_cast<std::size_t>(entry) * sec->stride + field.offset;
    if (schema->group_record) {
        offset += offsetof(TIni, Group) + g_index * sizeof(TIniGroup);
    }
    unsigned char* target = reinterpret_cast<unsigned char*>(&INI) + offset;
    const char* text = p_s != nullptr ? p_s : "";

    if (field.conv == IniConv::Text) {
        StoreText(target, field.width, text);
        return;
    }
    // Two's complement: the low bits of the number, as the field's width allows.
    const std::uint32_t number = static_cast<std::uint32_t>(ReadNumber(text));
    if (field.conv == IniConv::U8) {
        const std::uint8_t value = static_cast<std::uint8_t>(number);
        std::memcpy(target, &value, sizeof value);
        return;
    }
    std::uint16_t value = field.conv == IniConv::U16Low ? static_cast<std::uint8_t>(number)
                                                        : static_cast<std::uint16_t>(number);
    if (field.rule == IniRule::ZeroIs9200 && value == 0) {
        value = kWapDefaultPort;
    } else if (field.rule == IniRule::JobShutdown && !JobKeepsShutdown(sec->shutdown, entry)) {
        value = 0;
    }
    std::memcpy(target, &value, sizeof value);
}

void ConfigReset() {
    std::memset(&INI, 0, sizeof INI);
    actual_section = kNoSection;
    p_s = nullptr;
    g_index = 0;
    ini_reader_observer = nullptr;
}
