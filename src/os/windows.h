#pragma once

// Shared by the Windows files of os/ only.

#include "os/error.h"

#include <QString>

#include <cstring>
#include <vector>

#include <windows.h>

// The error of the call that just failed. A call that fails without saying
// why must still fail: zero would read as success.
inline OsError lastError()
{
    const DWORD code = GetLastError();
    return OsError{ int(code ? code : ERROR_GEN_FAILURE) };
}

inline const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

// Gives the file open behind handle the name target (a whole path), over
// what stands there: FILE_RENAME_INFO ends in the new name, of any length.
inline OsError renameByHandle(HANDLE handle, const QString &target)
{
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + size_t(target.size()) * sizeof(wchar_t));
    auto *rename = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = DWORD(target.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, target.utf16(), size_t(target.size()) * sizeof(wchar_t));
    return SetFileInformationByHandle(handle, FileRenameInfo, rename, DWORD(buffer.size())) ? OsError{} : lastError();
}
