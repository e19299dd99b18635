#pragma once

#include "HostError.h"

#include <QByteArray>
#include <QString>

// The one reading of the settings file: the window, the console program and the list commands
// all decide from its outcome whether the file is there and can be read.
//
// Another program may be saving the file meanwhile: a read takes its content before or after that
// save, never a mix of both. A file that exists but cannot be read whole (no permission, a read
// error, a folder, a device or pipe, more than kMostBytes) is unreadable, never empty: a list
// built from less than the file held would lose the rest when it is saved.
namespace settingsfile {

// Far above any real pair of lists; a larger file counts as unreadable.
inline constexpr qint64 kMostBytes = qint64(64) * 1024 * 1024;

struct ReadResult
{
    enum class Outcome { Missing, Read, Unreadable };
    Outcome outcome = Outcome::Missing;
    QByteArray bytes; // the whole content, for Read
    HostError error;  // what the host said, for Unreadable (and for Missing, where it said so)
};

// Who reads: anyone, or a save that holds the file's update lock already and reads before it
// writes.
enum class Reader { Anyone, LockHolder };

// Reads the file at windowsPath. A path that names no place on this host (a drive that is not
// there) holds no file. A save that ended while the old file was moved aside leaves it missing
// no longer: the old file is put back first and read.
ReadResult read(const QString &windowsPath, Reader reader = Reader::Anyone);

// Whether something is there under windowsPath, as read() would find it (an unreadable file is
// there), from opening it alone: choosing where the settings are does not read them whole.
bool isThere(const QString &windowsPath);

// What the console and the list commands say when the file cannot be read whole.
QString unreadableText(const QString &windowsPath);

} // namespace settingsfile
