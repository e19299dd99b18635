#pragma once

#include <QString>

// The two standard streams of a console program.
namespace console {

enum class Stream { Output, Error };

// True when the stream is a terminal (a console window on Windows), where a line may be
// redrawn in place; false for a file or a pipe.
bool isTerminal(Stream stream);

// Writes text as it is: to a console as UTF-16 text on Windows, elsewhere as UTF-8 bytes. A
// stream that refuses the bytes (a closed pipe) loses them: there is nowhere left to report it.
void write(Stream stream, const QString &text);

} // namespace console
