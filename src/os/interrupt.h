#pragma once

// The signals that end a run early (SIGINT, SIGTERM, SIGHUP): they no
// longer end the tool at once, but are noted, passed on to a running
// generator, and honoured once nothing half made is left behind. A windowed
// Windows program gets none; it is ended from outside.

// Installs the handlers. A signal that was ignored when the tool started
// stays ignored, for the tool and the programs it starts; a program's end
// (SIGCHLD) is never left ignored.
void catchInterrupts();
// The signal that interrupted the run, or 0.
int interruption();
// Sleeps for about that long; false, at once, when the tool is or gets
// interrupted.
bool pauseUnlessInterrupted(int milliseconds);
// Ends the process as that signal would have, once everything is cleaned up.
[[noreturn]] void endByInterruption(int signal);
