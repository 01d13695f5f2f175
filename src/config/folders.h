// The program's folders and the data folder rule.
#pragma once

#include <cstddef>

inline constexpr size_t kFolderSize = 256; // 255 characters and the NUL

// Drive and folder of the program path, ending in a separator; empty when
// the path has no folder.
extern char ProgramDir[kFolderSize];
// The all-users profile folder followed by the product folder.
extern char AllUserDir[kFolderSize];

// The data folder: AllUserDir when the OS code is above 5, else ProgramDir.
const char* DataFolder();
// Builds data folder + file name. False (with `out` empty) when the path
// does not fit, which callers treat as a file that cannot be opened.
bool DataFilePath(char* out, size_t size, const char* file_name);

// Sets both folders from the program path and the all-users profile.
void SetFolders(const char* argv0);
// Empties both folders (tests).
void FoldersReset();
