#pragma once

#include <QStringList>

class ConsoleOutput;

// rxupdater-cli: the window's operations without a window, for scheduled runs. Runs the command
// line (the arguments after the program name) and returns the exit code: 0 done, 1 an error or a
// refusal (its German text on standard error), 2 a command line that cannot be run (with the
// usage). Never waits for input.
int runConsoleProgram(const QStringList &arguments, ConsoleOutput &output);
