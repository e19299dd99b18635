#pragma once

#include <QString>
#include <QStringList>

struct VerifiedSignature;

// What the console program says to its user, in one place. The errors of the operations come
// from their modules and are printed as the window's error box shows them.
namespace climessages {

// Several lines, without a line break at the end.
QString usage();
QString version(const QString &number);

// A command line that cannot be run; the usage follows.
QString noCommand();
QString unknownCommand(const QString &name);
QString unknownOption(const QString &option);
QString optionNeedsValue(const QString &option);
QString optionGivenTwice(const QString &option);
QString optionNotFor(const QString &option, const QString &command);
QString missingOperand(const QString &command, const QString &placeholder);
QString extraOperand(const QString &command, const QString &operand);
QString unknownDownload(const QString &kind);

// The settings file.
QString settingsMissing(const QString &path);
QString settingsUnreadable(const QString &path);

// The lists: their names, and what the list commands did.
QString userFoldersName();
QString copyListName();
QString listHeading(const QString &listName);
QString listEntry(const QString &entry);
QString added(const QString &entry, const QString &listName);
QString removed(const QString &entry, const QString &listName);
QString notInList(const QString &entry, const QString &listName);

// The copy run. pairs: the pair being copied and how many there are.
QString copyProgress(qint64 pair, qint64 pairs, qint64 files, qint64 bytes);
QString copySummary(bool finished, qint64 userFolders, qint64 entries, qint64 files, qint64 bytes,
                    qint64 milliseconds, qint64 failures);
QString failuresHeading();
QString failure(const QString &entry, const QString &destination, const QString &message);
// One file or folder of a tree that was passed over, below its pair's line.
QString failedItem(const QString &item);

// The signature check and the start of the installer.
QStringList signatureValid(const VerifiedSignature &signature);
QString started(const QString &path);
QString notStarted(const QString &path);
QString startFailed(const QString &path);

} // namespace climessages
