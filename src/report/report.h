#pragma once

#include <QString>

// "kelvor : " + message on standard output.
void logMessage(const QString &message);

// "kelvor : error: " / "kelvor : warning: " + message on standard error.
// Errors make the run end with status 1.
void logError(const QString &message);
void logWarning(const QString &message);
bool anyErrors();

// Written before a generator starts, so our lines stay ahead of its output.
void flushMessages();
