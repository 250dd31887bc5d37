#pragma once

#include <QByteArray>
#include <QHash>

#include <functional>

class Console;
class Prerequisites;
struct LeftOut;

// What a build tool's step asks of a run: what the run looks at that
// decides a later run is noted in prerequisites; what it leaves to others
// is left out; and whenDone is called once the scan has completed without
// an error, with the run's console still open to report on.
struct StepHooks {
    Prerequisites *prerequisites = nullptr;
    const LeftOut *leftOut = nullptr;
    std::function<void(Console &)> whenDone;
    // The step's scripts of the generators, by their real paths, each with
    // the program that answers for it when asked its version.
    QHash<QByteArray, QByteArray> versionsAnsweredBy;
};

// One whole run in the working directory; returns the exit status.
int runKelvor(const StepHooks &step = StepHooks());
