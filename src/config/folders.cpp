// The program's folders and the data folder rule.
#include "config/folders.h"

#include <cstdio>

#include "platform/platform.h"

char ProgramDir[kFolderSize];
char AllUserDir[kFolderSize];

// False when the folder's path did not fit its buffer: it is left empty,
// and an empty folder must not turn into the current directory.
static bool g_bProgramDirFits = true;
static bool g_bAllUserDirFits = true;

static bool DataFolderIsAllUsers() {
    return plat::GetOsCode() > plat::kOsLastWithProgramFolder;
}

const char* DataFolder() {
    return DataFolderIsAllUsers() ? AllUserDir : ProgramDir;
}

bool DataFilePath(char* out, size_t size, const char* file_name) {
    if (!(DataFolderIsAllUsers() ? g_bAllUserDirFits : g_bProgramDirFits)) {
        // No file in a folder that cannot be named can be opened.
        if (size > 0) {
            out[0] = '\0';
        }
        return false;
    }
    int n = std::snprintf(out, size, "%s%s", DataFolder(), file_name);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        if (size > 0) {
            out[0] = '\0';
        }
        return false;
    }
    return true;
}

void SetFolders(const char* argv0) {
    g_bProgramDirFits = plat::ProgramDirOf(argv0, ProgramDir, sizeof ProgramDir);
    g_bAllUserDirFits = plat::AllUsersProductDir(AllUserDir, sizeof AllUserDir);
}

void FoldersReset() {
    ProgramDir[0] = '\0';
    AllUserDir[0] = '\0';
    g_bProgramDirFits = true;
    g_bAllUserDirFits = true;
}
