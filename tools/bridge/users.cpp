// The users file.
#include "users.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace bridge {

namespace {

// A users file larger than this is not a users file.
constexpr std::size_t kMaxUsersFileBytes = 1 << 20;

// Strips spaces, tabs and CR at both ends; CR matters because the file is read in binary mode and
// CRLF lines keep it. An all-blank line gives "".
std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return "";
    }
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// A value: as it stands, or in double quotes with backslash escapes.
bool Value(const std::string& text, std::string& value) {
    // Unquoted, the value must be non-empty and hold no blank or quote. Quoted, a backslash takes
    // the next character as it is and the closing quote must be the last character: "a\"b c" gives
    // a"b c, while "ab" x fails. A lone trailing backslash is kept, and the missing closing quote
    // then makes it fail.
    if (text.empty() || text[0] != '"') {
        value = text;
        return !text.empty() && text.find_first_of(" \t\"") == std::string::npos;
    }
    value.clear();
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            value.push_back(text[++i]);
        } else if (text[i] == '"') {
            return i + 1 == text.size();
        } else {
            value.push_back(text[i]);
        }
    }
    return false; // no closing quote
}

bool IsUserName(const std::string& name) {
    if (name.empty()) {
        return false;
    }
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes up to and including space, DEL, brackets, quote and backslash are refused; bytes
        // of 0x80 and above are accepted.
        if (u <= 0x20 || u == 0x7F || c == '[' || c == ']' || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

} // namespace

bool PasswordMatches(const std::string& given, const std::string& expected) {
    // A length mismatch sets a bit up front, so equal leading bytes cannot make unequal lengths
    // match.
    unsigned char diff = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size(); ++i) {
        // The loop runs given.size() times whatever the content; the index wraps at
        // expected.size() + 1, so it reaches at most the string's terminating NUL. Example: given
        // "abc", expected "ab": diff starts at 1 and the third byte is compared with that NUL.
        diff |= static_cast<unsigned char>(given[i] ^ expected[i % (expected.size() + 1)]);
    }
    return diff == 0;
}

bool ParseUsers(const std::string& text, const std::string& name, Users& users,
                std::string& error) {
    // `users` is cleared up front and again by every failure, so the caller never sees a partial
    // set.
    users.clear();
    std::istringstream in(text);
    std::string raw;
    unsigned number = 0;
    std::string current;
    unsigned current_line = 0;
    auto fail = [&](unsigned line, const std::string& why) {
        error = name + ":" + std::to_string(line) + ": " + why;
        users.clear();
        return false;
    };
    // Checks the section just ended; a missing password or role is reported at that section's
    // [NAME] line, not at the line that ended it.
    auto finish = [&]() {
        if (current.empty()) {
            return true;
        }
        const User& user = users[current];
        if (user.password.empty()) {
            return fail(current_line, "user " + current + " has no password");
        }
        if (user.role == Role::None) {
            return fail(current_line,
                        "user " + current + " has no role (upsmon primary or upsmon secondary)");
        }
        return true;
    };
    while (std::getline(in, raw)) {
        ++number;
        const std::string line = Trim(raw);
        // '#' counts only as the first non-blank character of a line; elsewhere it is ordinary
        // text.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            if (!finish()) {
                return false;
            }
            // "[]" and "[  ]" leave an empty name, which IsUserName rejects, as it does a header
            // missing its closing bracket.
            const std::string user = line.size() > 2 && line.back() == ']'
                                         ? Trim(line.substr(1, line.size() - 2))
                                         : std::string();
            if (!IsUserName(user)) {
                return fail(number, "expected [NAME] with a user name without blanks");
            }
            if (users.count(user) != 0) {
                return fail(number, "user " + user + " is defined twice");
            }
            users[user] = User{};
            current = user;
            current_line = number;
            continue;
        }
        if (current.empty()) {
            return fail(number, "a setting before the first [NAME] line");
        }
        // "key = value" or "upsmon ROLE"
        std::string key, rest;
        // Any '=' makes a key = value line, so "upsmon = primary" works too; otherwise the key
        // runs to the first blank.
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) {
            key = Trim(line.substr(0, eq));
            rest = Trim(line.substr(eq + 1));
        } else {
            const std::size_t blank = line.find_first_of(" \t");
            key = line.substr(0, blank);
            rest = blank == std::string::npos ? "" : Trim(line.substr(blank));
        }
        User& user = users[current];
        std::string value;
        if (key == "password") {
            if (!Value(rest, value) || value.empty()) {
                return fail(number, "expected password = VALUE (quote a value with blanks)");
            }
            if (!user.password.empty()) {
                return fail(number, "a second password for user " + current);
            }
            user.password = value;
        } else if (key == "upsmon") {
            Role role = Role::None;
            // The rest must be exactly one of these words; "upsmon primary x" is refused.
            if (rest == "primary" || rest == "master") {
                role = Role::Primary;
            } else if (rest == "secondary" || rest == "slave") {
                role = Role::Secondary;
            } else {
                return fail(number, "expected upsmon primary or upsmon secondary");
            }
            if (user.role != Role::None) {
                return fail(number, "a second upsmon role for user " + current);
            }
            user.role = role;
        } else {
            return fail(number, "not understood (the bridge knows password and upsmon)");
        }
    }
    // The last section has no following [NAME] line to check it, so it is checked here; an empty
    // file gives an empty set and true.
    return finish();
}

bool LoadUsers(const std::string& path, Users& users, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read the users file " + path;
        return false;
    }
    std::string text;
    // One read of limit + 1 bytes: getting more than the limit shows the file is too large without
    // reading it all. A file of exactly 1 MiB is accepted, one byte more is not.
    std::vector<char> chunk(kMaxUsersFileBytes + 1);
    file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(file.gcount());
    if (got > kMaxUsersFileBytes) {
        error = path + ": larger than a users file can be";
        return false;
    }
    text.assign(chunk.data(), got);
    return ParseUsers(text, path, users, error);
}

} // namespace bridge
