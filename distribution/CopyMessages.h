#pragma once

#include <QString>
#include <QStringList>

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

// A name in a folder tree that is not valid in the system's encoding; path shows its bytes
// escaped.
QString nameNotText(const QString &path);
QString nameNotTextReason();
// One line of the list of what a folder copy passed over: the item, "und alles darin" for a
// folder, and why.
QString failedItem(const QString &item, bool folder, const QString &reason);

// The end of a run in which several pairs failed: each pair's message on a line of its own.
QString failedPairs(qsizetype count, const QStringList &messages);

// A list position that went away while the run let the window process its events.
QString indexOutOfRange(int position);

} // namespace copymessages
