// The line syntax of the NUT network protocol: a request line split into
// words, the quoting of values in answers, and the protocol's error words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bridge {

// The error words of the protocol, sent as "ERR <word>".
enum class NutError {
    None,
    AccessDenied,
    UnknownUps,
    VarNotSupported,
    CmdNotSupported,
    InvalidArgument,
    InstcmdFailed,
    SetFailed,
    Readonly,
    TooLong,
    FeatureNotSupported,
    FeatureNotConfigured,
    AlreadySslMode,
    DriverNotConnected,
    DataStale,
    AlreadyLoggedIn,
    InvalidPassword,
    AlreadySetPassword,
    InvalidUsername,
    AlreadySetUsername,
    UsernameRequired,
    PasswordRequired,
    UnknownCommand,
    InvalidValue,
};

const char* NutErrorWord(NutError error);
// "ERR <word>\n".
std::string NutErrLine(NutError error);

// One request line: its words, or the error that the line earns.
struct NutRequest {
    std::vector<std::string> words;
    NutError error = NutError::None;
};

// Splits one line (without its line feed; a carriage return before it is
// dropped) into words. Words are separated by spaces or tabs; a double-quoted
// word may hold blanks; a backslash takes the next character as it is, inside
// quotes or out. An unterminated quote, a backslash at the end and control
// characters other than tab make the line invalid (INVALID-ARGUMENT).
NutRequest ParseNutLine(std::string_view line);

// A value in double quotes with backslash and double quote escaped.
std::string NutQuote(std::string_view value);

} // namespace bridge
