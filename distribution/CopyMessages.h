#pragma once

#include <QString>

// What the copy run says to its user, in one place. Paths in the texts are Windows-form paths.
namespace copymessages {

// The tests before a copy.
QString pathTooLong();
QString pathFormatNotSupported();
QString driveNotFound();
QString pathNotFound();
QString fileNotFound();
QString sourceIsDestination();
QString destinationIsSource(const QString &destination, const QString &source);
QString destinationInsideSource(const QString &destination, const QString &source);
QString folderLeadsBack(const QString &folder, const QString &ancestor);

// What a folder copy passed over, and how it ends when it did.
QString folderNotCreated(const QString &folder);
QString folderNotRead(const QString &folder);
QString fileNotCopied(const QString &file);
QString oneFailure(const QString &source, const QString &destination, const QString &failure);
QString failures(const QString &source, const QString &destination, qsizetype count,
                 const QString &first);

// A list position that went away while the run let the window process its events.
QString indexOutOfRange(int position);

} // namespace copymessages
