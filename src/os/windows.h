#pragma once

// Shared by the Windows files of os/ only.

#include "os/error.h"

#include <QString>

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
