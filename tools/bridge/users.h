// The users that may log in to the bridge's NUT front-end, in the layout of
// NUT's own users file:
//
//     [monitor]
//         password = secret
//         upsmon secondary
//
// "upsmon primary" (or its old name "master") may also set FSD; "upsmon
// secondary" (or "slave") may only log in. '#' starts a comment line.
#pragma once

#include <map>
#include <string>

namespace bridge {

enum class Role { None, Secondary, Primary };

struct User {
    std::string password;
    Role role = Role::None;
};

using Users = std::map<std::string, User>;

// Reads the users file. False with "FILE:LINE: reason" in `error` at the
// first line that is not understood; the message never repeats the line,
// which may hold a password.
bool LoadUsers(const std::string& path, Users& users, std::string& error);
// The same from text; `name` stands for the file in messages.
bool ParseUsers(const std::string& text, const std::string& name, Users& users, std::string& error);

// Compares two passwords in a time that depends only on their lengths.
bool PasswordMatches(const std::string& given, const std::string& expected);

} // namespace bridge
