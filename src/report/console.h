#pragma once

#include <QString>

// What kelvor tells the user: one line a message, on the console.

// "kelvor : " + message on standard output.
void printMessage(const QString &message);

// "kelvor : error: " / "kelvor : warning: " + message on standard error.
// Errors make the run end with status 1.
void printError(const QString &message);
void printWarning(const QString &message);
bool errorsPrinted();

// The warning for a file or directory below the root (empty: the root
// itself) that cannot be read, and why.
void printUnreadable(const QByteArray &path, const QString &reason);

// Written before a generator starts, so our lines stay ahead of its output.
void flushConsole();
