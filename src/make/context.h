#pragma once

#include "find/inputs.h"
#include "judge/generator.h"
#include "remember/headerrecord.h"
#include "report/commandlog.h"
#include "report/console.h"
#include "report/depfile.h"
#include "scan/walk.h"

#include <QByteArray>
#include <QSet>

// What one run knows, in one place: made by the run's driver and handed down
// to whatever needs it. Nothing of a run lives anywhere else.
struct RunContext {
    RunContext() = default;
    RunContext(const RunContext &) = delete;
    RunContext &operator=(const RunContext &) = delete;

    QByteArray root; // absolute, with '/' between names
    Console console; // and whether it reported an error
    CommandLog log{ console };
    OpenDirs openDirs; // what the descriptor limit allows; set by the driver
    Generators generators;
    HeaderRecord headers; // what earlier runs learnt of each header
    // How long a write through a shared mapping may leave a file's times
    // unmoved, in seconds (negative: with no bound); set by the driver.
    qint64 mappedWriteWindow = 0;
    // Outputs named as having no input, by their directory's identity: a
    // directory met again through a link is not named again.
    QSet<QByteArray> orphansNamed;
    // Where what decides a later run is noted, when a build tool asks.
    Prerequisites *prerequisites = nullptr;
    // What a build's step leaves to others; nothing when none asks.
    const LeftOut *leftOut = nullptr;
};
