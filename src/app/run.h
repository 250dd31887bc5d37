#pragma once

#include <functional>

class Console;
class Prerequisites;

// One whole run in the working directory; returns the exit status. For a
// build tool's step, what the run looks at that decides a later run is
// noted in prerequisites, and whenDone is called once the scan has completed
// without an error, with the run's console still open to report on.
int runKelvor(Prerequisites *prerequisites = nullptr, const std::function<void(Console &)> &whenDone = {});
