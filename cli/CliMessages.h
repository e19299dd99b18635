#pragma once

#include <QString>
#include <QStringList>

class QDateTime;
struct VerifiedSignature;

// What the console program says to its user, in one place. The errors of the operations come
// from their modules and are printed as the window's error box shows them.
namespace climessages {

// Several lines, without a line break at the end: all commands, or one.
QString usage();
QString commandHelp(const QString &command);
// One line after a command line that cannot be run: the command's own form when it is known.
QString usageHint(const QString &command);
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

// The first and last line of a run whose output is kept (a log, a pipe).
QString runStarted(const QDateTime &time, const QStringList &arguments);
QString runEnded(const QDateTime &time, int exitCode);

// An error with what it concerns (a file, a pair) in front, unless the message names it already.
QString concerning(const QString &subject, const QString &message);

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
// Big files being copied: bytes done of their total.
QString copyBigFiles(qint64 done, qint64 total);
QString dryRunPair(const QString &entry, const QString &destination);
QString dryRunSummary(qint64 userFolders, qint64 entries);
// After the summary of copy --changed-only.
QString unchangedSkipped(qint64 files);
// A pair that failed, when it happens.
QString pairFailed(const QString &entry, const QString &destination, const QString &message);
QString failuresHeading();
QString failure(const QString &entry, const QString &destination, const QString &message);
// One file or folder of a tree that was passed over, below its pair's line.
QString failedItem(const QString &item);

// The download: progress with the announced total (total <= 0: none announced), and the
// Documents folder it saves into.
QString downloadProgress(qint64 bytes, qint64 total);
QString documentsNotCreated(const QString &folder);
QString documentsNotWritable(const QString &folder);
QString documentsCreated(const QString &folder);

// The signature check and the start of the installer.
QStringList signatureValid(const VerifiedSignature &signature);
QString started(const QString &path);
QString notStarted(const QString &path);
QString startFailed(const QString &path);

} // namespace climessages
