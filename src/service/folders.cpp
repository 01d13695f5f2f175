// The program's folders and the data folder rule.
#include "service/folders.h"

#include <cstdio>

#include "platform/platform.h"
#include "service/service.h"

char ProgramDir[kFolderSize];
char AllUserDir[kFolderSize];

const char* DataFolder() {
    // Systems newer than plat::kOsLastWithProgramFolder keep their data in the all-users folder,
    // older ones beside the program.
    return GetVersionWin() > plat::kOsLastWithProgramFolder ? AllUserDir : ProgramDir;
}

// Gives false when formatting fails or the path would be cut short, leaving an empty string when
// size allows, so no truncated path is ever used.
bool DataFilePath(char* out, size_t size, const char* file_name) {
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
    plat::ProgramDirOf(argv0, ProgramDir, sizeof ProgramDir);
    plat::AllUsersProductDir(AllUserDir, sizeof AllUserDir);
}

void FoldersReset() {
    ProgramDir[0] = '\0';
    AllUserDir[0] = '\0';
}
