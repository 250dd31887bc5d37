#pragma once

#include "find/inputs.h"
#include "os/files.h"
#include "report/console.h"
#include "scan/walk.h"

#include <QByteArray>
#include <QSet>

#include <vector>

// Files named as outputs are that no input of their directory makes: left
// behind when a header lost Q_OBJECT, or its form or collection went. One
// its generator made (its stamp says so) is named, once a run, so that a
// build that lists it learns why it no longer compiles; a file written by
// hand is not. named holds what was named already, by the directory's
// identity: a directory met again through a link is not named again.
void warnOfOrphans(Console &console, QSet<QByteArray> &named, const Dir &dir, const QByteArray &path,
                   const std::vector<WalkedFile> &files, const OutputClaims &claims);
