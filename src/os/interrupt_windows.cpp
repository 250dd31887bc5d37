#include "os/interrupt.h"

#include <windows.h>

#include <cstdlib>

// A windowed program gets no console signals; it is ended from outside
// (TerminateProcess), and what it left half made is found by the next run.
void catchInterrupts()
{
}

int interruption()
{
    return 0;
}

bool pauseUnlessInterrupted(int milliseconds)
{
    Sleep(DWORD(milliseconds));
    return true;
}

void endByInterruption(int signal)
{
    _exit(128 + signal);
}
