#pragma once

// The tool's own standard output and error.

#include "os/error.h"

#include <QByteArray>
#include <QString>

enum class StandardStream { Output, Error };

// Writes the bytes whole: a write that a signal cuts short goes on, so
// nothing said is lost. A stream that is closed, or whose reader is gone,
// takes nothing, and says why.
OsError writeStandard(StandardStream stream, const QByteArray &bytes);

// A line of text as the console takes it, its line end included: the
// locale's encoding and '\n'; on Windows the ANSI code page, where a
// character it lacks becomes '?' and never a look-alike, and "\r\n".
QByteArray consoleLine(const QString &text);
