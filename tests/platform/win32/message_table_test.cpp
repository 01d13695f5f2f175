// The agent's executable is the message file of its event source: Event
// Viewer formats each record the agent reports through the executable's
// message table, as FormatMessage does here.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The identifier of every record the agent reports: informational
// severity, facility 0, code 1.
constexpr DWORD kAgentEventId = 0x40000001;
// The executable, as the build lays it out beside the test programs.
constexpr char kAgentFromTestFolder[] = "..\\src\\quorvant.exe";

std::string AgentPath() {
    char self[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, self, sizeof(self));
    std::string path(self, length);
    return path.substr(0, path.find_last_of("\\/") + 1) + kAgentFromTestFolder;
}

class AgentMessageTable : public ::testing::Test {
  protected:
    void SetUp() override {
        module_ = LoadLibraryExA(AgentPath().c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr) << AgentPath() << ": error " << GetLastError();
    }
    void TearDown() override {
        if (module_ != nullptr) {
            FreeLibrary(module_);
        }
    }

    // The text formatted for `id` with the single insertion string, as the
    // event log's reader builds it; false with the error number when none.
    bool Format(DWORD id, const char* insert, std::string& text, DWORD& error) {
        DWORD_PTR args[1] = {reinterpret_cast<DWORD_PTR>(insert)};
        char buffer[512];
        DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                      module_, id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                      buffer, sizeof(buffer), reinterpret_cast<va_list*>(args));
        error = length == 0 ? GetLastError() : 0;
        text.assign(buffer, length);
        return length != 0;
    }

    HMODULE module_ = nullptr;
};

TEST_F(AgentMessageTable, EventTextIsTheInsertedStringAlone) {
    // The agent's own event texts, and texts that FormatMessage would
    // misread if they were part of the message rather than inserted.
    const char* const texts[] = {
        "Start Lintavor",
        "Stop service Lintavor",
        "Received termination signal 22 [16X]",
        "Error: Cannot open or setup kld347 connection.",
        "load 100% %1 %0 %n",
    };
    for (const char* insert : texts) {
        std::string text;
        DWORD error = 0;
        ASSERT_TRUE(Format(kAgentEventId, insert, text, error)) << insert << ": error " << error;
        EXPECT_EQ(insert, text);
    }
    // A long text comes back whole.
    const std::string long_text(300, 'L');
    std::string text;
    DWORD error = 0;
    ASSERT_TRUE(Format(kAgentEventId, long_text.c_str(), text, error)) << "error " << error;
    EXPECT_EQ(long_text, text);
}

TEST_F(AgentMessageTable, HoldsNoOtherIdentifier) {
    // The table is the agent's own: neighbouring identifiers and the same
    // code with another severity are not in it.
    for (DWORD id : {0x00000001UL, 0x40000000UL, 0x40000002UL, 0xC0000001UL}) {
        std::string text;
        DWORD error = 0;
        EXPECT_FALSE(Format(id, "x", text, error)) << std::hex << id << ": " << text;
        EXPECT_EQ(static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND), error) << std::hex << id;
    }
}

} // namespace
