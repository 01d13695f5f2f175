// The NUT commands.
#include "nut_session.h"

#include <vector>

#include "nut_protocol.h"
#include "nut_vars.h"
#include "service/version.h"
#include "units.h"

namespace bridge {

namespace {

using Words = std::vector<std::string>;

constexpr const char kHelp[] = "Commands: HELP VER NETVER PROTVER GET LIST SET INSTCMD LOGIN "
                               "LOGOUT USERNAME PASSWORD PRIMARY MASTER FSD STARTTLS\n";

// Both helpers leave close and penalty false. Only LOGOUT and a failed password check set those
// flags.
NutReply Err(NutError error) {
    return {NutErrLine(error), false, false};
}

NutReply Ok(std::string text) {
    return {std::move(text), false, false};
}

// The unit of a request and its variables; the error when there is none or
// its data are stale.
struct Lookup {
    // The value stays -1 when the cache has no unit of that name.
    int index = -1;
    NutError error = NutError::None;
    NutVars vars;
};

// Without need_data, only the unit's existence is checked. vars stays empty and stale data is no
// error, so UPSDESC, NUMLOGINS and DESC answer for a stale unit.
Lookup Find(NutState& state, const std::string& name, bool need_data) {
    Lookup l;
    l.index = state.cache.Find(name);
    if (l.index < 0) {
        l.error = NutError::UnknownUps;
        return l;
    }
    const auto entry = state.cache.Entry(static_cast<std::size_t>(l.index));
    if (need_data) {
        if (state.cache.Stale(*entry, state.now())) {
            l.error = NutError::DataStale;
            return l;
        }
        // The FSD latch is passed along so that ups.status gains its FSD word.
        l.vars = UnitVariables(state.cache.Units()[static_cast<std::size_t>(l.index)], *entry,
                               state.fsd.count(name) != 0);
    }
    return l;
}

// This is a linear search returning the first variable with exactly this name, or nullptr.
const NutVar* FindVar(const NutVars& vars, const std::string& name) {
    for (const NutVar& v : vars) {
        if (v.name == name) {
            return &v;
        }
    }
    return nullptr;
}

// w[0] is GET and w[1] selects the query. Word counts include both: "GET VAR ups1 ups.load" has
// four words. The matching is case-sensitive.
NutReply Get(NutState& state, const Words& w) {
    if (w.size() < 2) {
        return Err(NutError::InvalidArgument);
    }
    const std::string& what = w[1];
    if (what == "NUMLOGINS" || what == "UPSDESC") {
        if (w.size() != 3) {
            return Err(NutError::InvalidArgument);
        }
        const Lookup l = Find(state, w[2], false);
        if (l.error != NutError::None) {
            return Err(l.error);
        }
        if (what == "NUMLOGINS") {
            const auto it = state.logins.find(w[2]);
            // A unit nobody logged in to reports 0.
            const std::size_t n = it == state.logins.end() ? 0 : it->second.size();
            return Ok("NUMLOGINS " + w[2] + " " + std::to_string(n) + "\n");
        }
        return Ok("UPSDESC " + w[2] + " " +
                  NutQuote(state.cache.Units()[static_cast<std::size_t>(l.index)].description) +
                  "\n");
    }
    if (what == "VAR" || what == "TYPE" || what == "DESC") {
        if (w.size() != 4) {
            return Err(NutError::InvalidArgument);
        }
        // VAR and TYPE need fresh readings. DESC only needs the unit to exist.
        const Lookup l = Find(state, w[2], what != "DESC");
        if (l.error != NutError::None) {
            return Err(l.error);
        }
        if (what == "DESC") {
            // The name goes back in the answer: only a name that could be a
            // variable's.
            if (!ValidNutName(w[3])) {
                return Err(NutError::InvalidArgument);
            }
            return Ok("DESC " + w[2] + " " + w[3] + " " + NutQuote(VariableDescription(w[3])) +
                      "\n");
        }
        const NutVar* v = FindVar(l.vars, w[3]);
        if (v == nullptr) {
            return Err(NutError::VarNotSupported);
        }
        if (what == "VAR") {
            return Ok("VAR " + w[2] + " " + w[3] + " " + NutQuote(v->value) + "\n");
        }
        // A string's length is that of its current value, so the value "ups" gives STRING:3.
        return Ok(
            "TYPE " + w[2] + " " + w[3] + " " +
            (v->number ? std::string("NUMBER") : "STRING:" + std::to_string(v->value.size())) +
            "\n");
    }
    if (what == "CMDDESC") {
        if (w.size() != 4) {
            return Err(NutError::InvalidArgument);
        }
        const Lookup l = Find(state, w[2], false);
        // No unit has instant commands.
        return Err(l.error != NutError::None ? l.error : NutError::CmdNotSupported);
    }
    return Err(NutError::InvalidArgument);
}

NutReply List(NutState& state, const Words& w) {
    if (w.size() < 2) {
        return Err(NutError::InvalidArgument);
    }
    const std::string& what = w[1];
    if (what == "UPS") {
        if (w.size() != 2) {
            return Err(NutError::InvalidArgument);
        }
        std::string out = "BEGIN LIST UPS\n";
        // Every cached unit is listed in cache order, whether or not its data are stale.
        for (const auto& unit : state.cache.Units()) {
            out += "UPS " + unit.nut_name + " " + NutQuote(unit.description) + "\n";
        }
        return Ok(out + "END LIST UPS\n");
    }
    if (what == "VAR" || what == "CMD" || what == "RW" || what == "CLIENT") {
        if (w.size() != 3) {
            return Err(NutError::InvalidArgument);
        }
        // Only LIST VAR needs fresh readings. CMD, RW and CLIENT answer even for a stale unit.
        const Lookup l = Find(state, w[2], what == "VAR");
        if (l.error != NutError::None) {
            return Err(l.error);
        }
        const std::string head = what + " " + w[2];
        std::string out = "BEGIN LIST " + head + "\n";
        if (what == "VAR") {
            for (const NutVar& v : l.vars) {
                out += "VAR " + w[2] + " " + v.name + " " + NutQuote(v.value) + "\n";
            }
        } else if (what == "CLIENT") {
            const auto it = state.logins.find(w[2]);
            if (it != state.logins.end()) {
                // Each logged-in connection gives one line, in id order. The same address can
                // appear more than once.
                for (const auto& [id, peer] : it->second) {
                    out += "CLIENT " + w[2] + " " + peer + "\n";
                }
            }
        }
        // No unit has instant commands or writable variables.
        return Ok(out + "END LIST " + head + "\n");
    }
    if (what == "ENUM" || what == "RANGE") {
        if (w.size() != 4) {
            return Err(NutError::InvalidArgument);
        }
        const Lookup l = Find(state, w[2], true);
        if (l.error != NutError::None) {
            return Err(l.error);
        }
        // A known variable gets an empty list, since no variable has enumerated values or ranges.
        if (FindVar(l.vars, w[3]) == nullptr) {
            return Err(NutError::VarNotSupported);
        }
        const std::string head = what + " " + w[2] + " " + w[3];
        return Ok("BEGIN LIST " + head + "\nEND LIST " + head + "\n");
    }
    return Err(NutError::InvalidArgument);
}

// Checks the connection's user and password; the role the user has, or the
// error to send. A wrong password is marked for the delay.
NutReply Authenticate(NutState& state, const NutSession& s, Role needed) {
    // Success is an empty text with no flags. Callers test the text for emptiness to tell success
    // from an error answer.
    if (!s.has_username) {
        return Err(NutError::UsernameRequired);
    }
    if (!s.has_password) {
        return Err(NutError::PasswordRequired);
    }
    const auto it = state.users.find(s.username);
    // An unknown user costs the same as a wrong password: the answer does
    // not tell which names exist.
    const std::string& expected = it == state.users.end() ? std::string() : it->second.password;
    if (it == state.users.end() || !PasswordMatches(s.password, expected)) {
        NutReply r = Err(NutError::AccessDenied);
        r.penalty = true;
        return r;
    }
    // The credentials were right here, so a role below the one needed gets ACCESS-DENIED without
    // the delay.
    if (it->second.role < needed) {
        return Err(NutError::AccessDenied);
    }
    return Ok("");
}

} // namespace

// The command word is matched exactly and case-sensitively. Every error here becomes an "ERR
// <word>" answer, and nothing in this function closes the connection except LOGOUT.
NutReply HandleNutLine(NutState& state, NutSession& s, std::string_view line) {
    const NutRequest request = ParseNutLine(line);
    if (request.error != NutError::None) {
        return Err(request.error);
    }
    const Words& w = request.words;
    if (w.empty()) {
        return Ok(""); // an empty line asks nothing
    }
    const std::string& cmd = w[0];
    const bool bare = w.size() == 1;
    // These commands take no arguments, so any extra word refuses the line before dispatch.
    if ((cmd == "VER" || cmd == "NETVER" || cmd == "PROTVER" || cmd == "HELP" ||
         cmd == "STARTTLS" || cmd == "LOGOUT") &&
        !bare) {
        return Err(NutError::InvalidArgument);
    }
    if (cmd == "GET") {
        return Get(state, w);
    }
    if (cmd == "LIST") {
        return List(state, w);
    }
    if (cmd == "VER") {
        return Ok(std::string("Quorvant NUT bridge ") + kQuorvantVersion + "\n");
    }
    if (cmd == "NETVER" || cmd == "PROTVER") {
        return Ok(std::string(kNutProtocolVersion) + "\n");
    }
    if (cmd == "HELP") {
        return Ok(kHelp);
    }
    if (cmd == "STARTTLS") {
        return Err(NutError::FeatureNotConfigured);
    }
    if (cmd == "LOGOUT") {
        return {"OK Goodbye\n", true, false};
    }
    if (cmd == "USERNAME" || cmd == "PASSWORD") {
        if (w.size() < 2) {
            return Err(NutError::InvalidArgument);
        }
        // upsmon sends the value as it stands in its configuration, without
        // quotes: the words after the command, one blank between them, are
        // the value.
        std::string value = w[1];
        // "PASSWORD my   secret" gives the words "my" and "secret", hence the value "my secret":
        // runs of blanks shrink to one. A quoted value keeps its blanks.
        for (std::size_t i = 2; i < w.size(); ++i) {
            value += " " + w[i];
        }
        const bool user = cmd == "USERNAME";
        // The already-set check comes before the emptiness check. A second attempt is refused even
        // when its value is empty.
        if (user ? s.has_username : s.has_password) {
            return Err(user ? NutError::AlreadySetUsername : NutError::AlreadySetPassword);
        }
        // An empty value can only come from a quoted empty word, such as `USERNAME ""`.
        if (value.empty()) {
            return Err(user ? NutError::InvalidUsername : NutError::InvalidPassword);
        }
        (user ? s.has_username : s.has_password) = true;
        (user ? s.username : s.password) = value;
        return Ok("OK\n");
    }
    if (cmd == "LOGIN" || cmd == "PRIMARY" || cmd == "MASTER" || cmd == "FSD") {
        if (w.size() != 2) {
            return Err(NutError::InvalidArgument);
        }
        // Only LOGIN is limited to one per connection. PRIMARY, MASTER and FSD may be repeated.
        if (cmd == "LOGIN" && !s.login.empty()) {
            return Err(NutError::AlreadyLoggedIn);
        }
        // Credentials are checked before the unit name, so a client without valid credentials
        // cannot learn which units exist.
        NutReply auth = Authenticate(state, s, cmd == "LOGIN" ? Role::Secondary : Role::Primary);
        if (!auth.text.empty()) {
            return auth;
        }
        if (state.cache.Find(w[1]) < 0) {
            return Err(NutError::UnknownUps);
        }
        if (cmd == "LOGIN") {
            s.login = w[1];
            // Logins are keyed by connection id, so two connections from one address both count.
            state.logins[w[1]][s.id] = s.peer;
            return Ok("OK\n");
        }
        if (cmd == "FSD") {
            // The set makes a repeated FSD harmless. The latch then shows as FSD in ups.status.
            state.fsd.insert(w[1]);
            return Ok("OK FSD-SET\n");
        }
        return Ok(cmd == "PRIMARY" ? "OK PRIMARY-GRANTED\n" : "OK MASTER-GRANTED\n");
    }
    if (cmd == "SET") {
        if (w.size() != 5 || w[1] != "VAR") {
            return Err(NutError::InvalidArgument);
        }
        const Lookup l = Find(state, w[2], true);
        if (l.error != NutError::None) {
            return Err(l.error);
        }
        // A known variable is reported as READONLY, since no variable can be written.
        return Err(FindVar(l.vars, w[3]) != nullptr ? NutError::Readonly
                                                    : NutError::VarNotSupported);
    }
    if (cmd == "INSTCMD") {
        // The value word after the command name is optional, so three or four words are accepted.
        if (w.size() != 3 && w.size() != 4) {
            return Err(NutError::InvalidArgument);
        }
        const Lookup l = Find(state, w[1], false);
        return Err(l.error != NutError::None ? l.error : NutError::CmdNotSupported);
    }
    return Err(NutError::UnknownCommand);
}

// Called from the connection's destructor. A connection that never logged in has nothing to
// remove. The unit's entry is dropped once its last login goes, so NUMLOGINS falls back to 0.
void EndNutSession(NutState& state, const NutSession& session) {
    if (session.login.empty()) {
        return;
    }
    const auto it = state.logins.find(session.login);
    if (it != state.logins.end()) {
        it->second.erase(session.id);
        if (it->second.empty()) {
            state.logins.erase(it);
        }
    }
}

} // namespace bridge
