#pragma once

#include <QStringList>

class ConsoleOutput;

// rxupdater-cli: the window's operations without a window, for scheduled runs. Runs the command
// line (the arguments after the program name) and returns the exit code: 0 all done, 1 an error
// (nothing or not all done; its German text on standard error, naming the file or pair), 2 a
// command line that cannot be run (with a one-line hint), 3 a copy run with --keep-going that
// ended with failed pairs, 4 a refused signature. Never waits for input.
int runConsoleProgram(const QStringList &arguments, ConsoleOutput &output);
