// Request lines of NUT clients: words, quotes and escapes.
#include "nut_protocol.h"

namespace bridge {

namespace {

// Bytes below this value, apart from tab, count as control characters. So does kDelete. A request
// line that holds one is rejected, and NutQuote turns one into a space.
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsControl(char c) {
    // The cast to unsigned char makes bytes 0x80 and above compare as large values. High bytes
    // such as UTF-8 therefore pass as printable; as negative chars they would otherwise fall below
    // 0x20.
    const auto u = static_cast<unsigned char>(c);
    return (u < kFirstPrintable && c != '\t') || u == kDelete;
}

} // namespace

// None maps to an empty word. A value outside the enumeration skips every case and falls through
// to UNKNOWN-COMMAND after the switch.
const char* NutErrorWord(NutError error) {
    switch (error) {
    case NutError::None:
        return "";
    case NutError::AccessDenied:
        return "ACCESS-DENIED";
    case NutError::UnknownUps:
        return "UNKNOWN-UPS";
    case NutError::VarNotSupported:
        return "VAR-NOT-SUPPORTED";
    case NutError::CmdNotSupported:
        return "CMD-NOT-SUPPORTED";
    case NutError::InvalidArgument:
        return "INVALID-ARGUMENT";
    case NutError::InstcmdFailed:
        return "INSTCMD-FAILED";
    case NutError::SetFailed:
        return "SET-FAILED";
    case NutError::Readonly:
        return "READONLY";
    case NutError::TooLong:
        return "TOO-LONG";
    case NutError::FeatureNotSupported:
        return "FEATURE-NOT-SUPPORTED";
    case NutError::FeatureNotConfigured:
        return "FEATURE-NOT-CONFIGURED";
    case NutError::AlreadySslMode:
        return "ALREADY-SSL-MODE";
    case NutError::DriverNotConnected:
        return "DRIVER-NOT-CONNECTED";
    case NutError::DataStale:
        return "DATA-STALE";
    case NutError::AlreadyLoggedIn:
        return "ALREADY-LOGGED-IN";
    case NutError::InvalidPassword:
        return "INVALID-PASSWORD";
    case NutError::AlreadySetPassword:
        return "ALREADY-SET-PASSWORD";
    case NutError::InvalidUsername:
        return "INVALID-USERNAME";
    case NutError::AlreadySetUsername:
        return "ALREADY-SET-USERNAME";
    case NutError::UsernameRequired:
        return "USERNAME-REQUIRED";
    case NutError::PasswordRequired:
        return "PASSWORD-REQUIRED";
    case NutError::UnknownCommand:
        return "UNKNOWN-COMMAND";
    case NutError::InvalidValue:
        return "INVALID-VALUE";
    }
    return "UNKNOWN-COMMAND";
}

std::string NutErrLine(NutError error) {
    return std::string("ERR ") + NutErrorWord(error) + "\n";
}

// The parse takes one pass. in_word is kept apart from word.empty() so that an empty quoted word
// still counts. For example, `SET VAR ups x ""` gives five words, the last one empty. Quotes may
// also sit inside a word: `a"b c"d` gives the single word `ab cd`.
NutRequest ParseNutLine(std::string_view line) {
    NutRequest request;
    // Only one trailing carriage return is dropped. A carriage return anywhere else is a control
    // character and rejects the line.
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    std::string word;
    bool in_word = false;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (IsControl(c)) {
            request.words.clear();
            request.error = NutError::InvalidArgument;
            return request;
        }
        // The escape is tested before the quote handling. So `\"` inside quotes adds a literal
        // quote instead of closing the quotes: `"a\"b"` gives `a"b`.
        if (c == '\\') {
            // A backslash that is the last byte, or that comes before a control character, has
            // nothing to take, so the whole line is refused.
            if (i + 1 >= line.size() || IsControl(line[i + 1])) {
                request.words.clear();
                request.error = NutError::InvalidArgument;
                return request;
            }
            word.push_back(line[++i]);
            in_word = true;
        } else if (quoted) {
            if (c == '"') {
                quoted = false;
            } else {
                word.push_back(c);
            }
        } else if (c == '"') {
            quoted = true;
            in_word = true;
        } else if (IsBlank(c)) {
            if (in_word) {
                request.words.push_back(std::move(word));
                word.clear();
                in_word = false;
            }
        } else {
            word.push_back(c);
            in_word = true;
        }
    }
    // An open quote at the end discards every word collected so far. The caller sees only the
    // error.
    if (quoted) {
        request.words.clear();
        request.error = NutError::InvalidArgument;
        return request;
    }
    if (in_word) {
        request.words.push_back(std::move(word));
    }
    return request;
}

// Escaping is checked first, so a backslash or quote is prefixed with a backslash: `a"b` becomes
// `"a\"b"`. Tab is not a control character here and passes through unchanged.
std::string NutQuote(std::string_view value) {
    std::string out = "\"";
    for (const char c : value) {
        if (c == '\\' || c == '"') {
            out.push_back('\\');
        }
        // A line break inside a value would end the answer line early.
        out.push_back(IsControl(c) ? ' ' : c);
    }
    out.push_back('"');
    return out;
}

} // namespace bridge
