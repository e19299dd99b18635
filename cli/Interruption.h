#pragma once

#include <QString>

// The console program asked to stop by its surroundings: Ctrl-C (SIGINT), SIGTERM, or its
// terminal gone (SIGHUP; on Windows Ctrl-Break counts as Ctrl-C and a closed console as a hangup).
// A request is only noted; the running copy or download ends at its next processing point, the
// file in hand finished or abandoned whole, its temporary files removed, and the program prints
// its summary and exits with 128 plus the signal's number.
namespace interruption {

// Notes the requests from now on, instead of ending the process at once.
void catchRequests();

// The number of the first signal noted (2, 15 or 1), 0 while none came.
int caught();

// Throws OperationCancelled once a request was noted.
void throwIfCaught();

// 128 plus the number of the signal noted: 130, 143 or 129.
int exitCode();

// The line that says why the program stopped.
QString stoppedLine();

} // namespace interruption
