// The two backends are split by the same topics: platform.h names, for each
// of its sections, the file that implements the section's functions, and
// that file implements them in either backend's folder.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kPlatformDir = std::string(QUORVANT_SOURCE_DIR) + "/src/platform";
const char* const kBackends[] = {"posix", "win32"};

bool ReadText(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return true;
}

// Function name -> the file its section of platform.h names.
std::map<std::string, std::string> DeclaredFunctions(const std::string& header) {
    static const std::regex section(R"(^//.*\((\w+\.cpp)\))");
    static const std::regex function(R"(^(?:\[\[noreturn\]\]\s+)?[\w:<>*& ]+?\b([A-Z]\w*)\()");
    std::map<std::string, std::string> found;
    std::istringstream lines(header);
    std::string line;
    std::string file;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, match, section)) {
            file = match[1];
        } else if (!file.empty() && line.rfind("using ", 0) != 0 &&
                   std::regex_search(line, match, function)) {
            found[match[1]] = file;
        }
    }
    return found;
}

// Whether the text defines the function: its name at the start of a
// declaration that is not indented (the backends' functions sit directly in
// their namespace) and that has a body.
bool Defines(const std::string& text, const std::string& name) {
    const std::regex definition("(^|\n)[^\\s/#][^\n;]*\\b" + name + R"(\([^;{]*\{)");
    return std::regex_search(text, definition);
}

TEST(PlatformBackendFiles, EachFunctionIsImplementedInTheNamedFileOfBothBackends) {
    std::string header;
    if (!ReadText(kPlatformDir + "/platform.h", header)) {
        GTEST_SKIP() << "the source tree is not readable from here: " << kPlatformDir;
    }
    std::map<std::string, std::string> declared = DeclaredFunctions(header);
    // The header's sections cover every topic; a parse that finds few
    // functions would make the check below pass without checking.
    ASSERT_GE(declared.size(), 60u);
    ASSERT_EQ("system.cpp", declared["GetOsCode"]);
    ASSERT_EQ("service.cpp", declared["ScmClose"]);

    std::map<std::string, std::string> sources;
    for (const auto& [name, file] : declared) {
        for (const char* backend : kBackends) {
            std::string path = kPlatformDir + "/" + backend + "/" + file;
            if (sources.count(path) == 0 && !ReadText(path, sources[path])) {
                ADD_FAILURE() << path << " is missing";
            }
            EXPECT_TRUE(Defines(sources[path], name))
                << name << " is declared in the section of " << file << " but " << path
                << " does not define it";
        }
    }
}

TEST(PlatformBackendFiles, DefinitionsAreRecognisedOnlyWithABody) {
    struct Case {
        const char* text;
        bool defines;
    };
    const Case cases[] = {
        {"int GetOsCode() {\n    return 99;\n}\n", true},
        {"void TerminalServicesBind() {}\n", true},
        {"bool ServiceRegisterHandler(const char* name, Handler h,\n"
         "                            bool plain) {\n",
         true},
        {"int GetOsCode();\n", false},
        {"    return GetOsCode() > 5;\n", false},
        {"// GetOsCode() { is described here\n", false},
        {"int GetOsCodeOf(int x) {\n", false},
    };
    for (const Case& c : cases) {
        std::string name =
            std::string(c.text).find("Register") != std::string::npos   ? "ServiceRegisterHandler"
            : std::string(c.text).find("Terminal") != std::string::npos ? "TerminalServicesBind"
                                                                        : "GetOsCode";
        EXPECT_EQ(c.defines, Defines(c.text, name)) << c.text;
    }
}

} // namespace
