#include "ConsoleProgram.h"

#include "AppError.h"
#include "CliMessages.h"
#include "CodeSignature.h"
#include "CommandLine.h"
#include "ConsoleOutput.h"
#include "CopyRun.h"
#include "HostFileSystem.h"
#include "HttpClient.h"
#include "IniFile.h"
#include "InstallerDownload.h"
#include "Interruption.h"
#include "ListCommands.h"
#include "Shell.h"
#include "StoredLists.h"
#include "WinPath.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#ifndef RX_VERSION
#error "RX_VERSION comes from the project's version"
#endif

namespace {

using Command = CommandLine::Command;

// A path from the command line in the program's Windows form, as the file dialog's result is:
// one with a drive letter or a leading "\\" is taken as a Windows path and expanded, any other
// is a path of this host, made absolute and mapped.
QString windowsPathOf(const QString &argument)
{
    const bool hasDrive = argument.size() >= 2 && argument[1] == u':'
                          && argument[0].toUpper() >= u'A' && argument[0].toUpper() <= u'Z';
    if (hasDrive || winpath::isFullPath(argument))
        return winpath::expandFullPath(argument);
    return hostfs::fromHost(argument);
}

// A folder as the dialog's folder part gives it: with a final "\".
QString folderForm(const QString &path)
{
    return path.endsWith(u'\\') ? path : path + u'\\';
}

// The entry to remove as given first, then the same path with or without a final "\", so that
// an entry stored in the other form can be named too.
QStringList removalCandidates(const QString &path)
{
    const QString other = path.endsWith(u'\\') ? path.chopped(1) : path + u'\\';
    return {path, other};
}

QString settingsPath(const CommandLine &line)
{
    if (line.settingsFile.isEmpty())
        return storedlists::settingsFilePath(hostfs::programFilePath());
    return windowsPathOf(line.settingsFile);
}

// A run over an empty list because the settings file is missing would look like success.
// Readable as the settings module reads it: a file it would read as empty is no run's list.
void requireReadable(const IniFile &settings)
{
    switch (settings.state()) {
    case IniFile::State::Missing:
        throw AppError(climessages::settingsMissing(settings.fileName()));
    case IniFile::State::Unreadable:
        throw AppError(climessages::settingsUnreadable(settings.fileName()));
    case IniFile::State::Readable:
        break;
    }
}

void printLines(ConsoleOutput &output, const QStringList &lines)
{
    for (const QString &line : lines)
        output.line(line);
}

int runList(const IniFile &settings, ConsoleOutput &output)
{
    const std::pair<const StoredList *, QString> lists[] = {
        {&storedlists::userFolders, climessages::userFoldersName()},
        {&storedlists::copyList, climessages::copyListName()}};
    for (const auto &[list, name] : lists) {
        output.line(climessages::listHeading(name));
        for (const QString &entry : listcommands::read(settings, *list))
            output.line(climessages::listEntry(entry));
    }
    return 0;
}

int runListCommand(IniFile &settings, const CommandLine &line, ConsoleOutput &output)
{
    const bool userFolders = line.command == Command::AddUser || line.command == Command::RemoveUser;
    const StoredList &list = userFolders ? storedlists::userFolders : storedlists::copyList;
    const QString listName = userFolders ? climessages::userFoldersName()
                                         : climessages::copyListName();
    QString path = windowsPathOf(line.operand);
    if (line.command == Command::AddUser || line.command == Command::AddFolder
        || line.command == Command::RemoveUser)
        path = folderForm(path);

    if (line.command == Command::RemoveUser || line.command == Command::RemoveEntry) {
        const std::optional<QString> removed =
                listcommands::remove(settings, list, removalCandidates(path));
        if (!removed)
            throw AppError(climessages::notInList(path, listName));
        output.line(climessages::removed(*removed, listName));
    } else {
        listcommands::add(settings, list, path);
        output.line(climessages::added(path, listName));
    }
    return 0;
}

int runCopy(const IniFile &settings, bool keepGoing, ConsoleOutput &output)
{
    const QStringList userFolders = listcommands::read(settings, storedlists::userFolders);
    const QStringList entries = listcommands::read(settings, storedlists::copyList);
    const qint64 pairs = qint64(userFolders.size()) * entries.size();
    qint64 pair = 0;
    qint64 files = 0;
    qint64 bytes = 0;
    const auto showProgress = [&] {
        output.progress(climessages::copyProgress(pair, pairs, files, bytes));
    };

    CopyRunView view;
    view.userFolderCount = [&] { return int(userFolders.size()); };
    view.userFolder = [&](int position) { return userFolders[position]; };
    view.entryCount = [&] { return int(entries.size()); };
    view.entry = [&](int position) { return entries[position]; };
    view.setStatusText = [&](const QString &text) {
        ++pair;
        output.line(text);
        showProgress();
    };
    view.setBarMaximum = [](int) {};
    view.setBarPosition = [](int) {};
    view.processPendingMessages = interruption::throwIfCaught;
    view.keepAlive = interruption::throwIfCaught;
    view.pairFailed = [&](const CopyFailure &failure) {
        output.errorLine(withFinalPeriod(failure.message));
    };
    FileOperations operations(atomiccopy::copyData, [&](qint64 size) {
        ++files;
        bytes += size;
        showProgress();
    });
    CopyRun run(std::move(view), std::move(operations),
                keepGoing ? CopyRun::OnFailure::GoOn : CopyRun::OnFailure::Stop);

    QElapsedTimer clock;
    clock.start();
    qint64 failures = 0;
    bool finished = true;
    try {
        run.execute();
        failures = qint64(run.failures().size());
    } catch (const AppError &error) {
        output.errorLine(withFinalPeriod(error.message()));
        failures = qint64(run.failures().size()) + 1;
        finished = false;
    } catch (const OperationCancelled &) {
        // The file in hand was finished or abandoned whole; no temporary file stays.
        output.keepProgress();
        output.errorLine(interruption::stoppedLine());
        failures = qint64(run.failures().size());
        finished = false;
    }
    output.clearProgress();
    output.line(climessages::copySummary(finished, userFolders.size(), entries.size(), files,
                                         bytes, clock.elapsed(), failures));
    if (!run.failures().empty()) {
        output.errorLine(climessages::failuresHeading());
        for (const CopyFailure &failure : run.failures()) {
            output.errorLine(climessages::failure(failure.entry, failure.destination,
                                                  failure.message));
            // Each file or folder a tree passed over, so that it is known what is missing.
            for (const QString &item : failure.items)
                output.errorLine(climessages::failedItem(item));
        }
    }
    if (interruption::caught())
        return interruption::exitCode();
    return failures == 0 ? 0 : 1;
}

void printSignature(const VerifiedSignature &signature, ConsoleOutput &output)
{
    printLines(output, climessages::signatureValid(signature));
}

int runDownload(const IniFile &settings, const CommandLine &line, ConsoleOutput &output)
{
    HttpClient client;
    client.onWork = [&](qint64 workCount) {
        interruption::throwIfCaught();
        output.progress(installerdownload::progressText(workCount));
    };
    client.onWait = interruption::throwIfCaught;
    installerdownload::Surroundings with;
    with.showStatus = [&](const QString &text) {
        output.keepProgress();
        output.line(text);
    };
    with.documentsFolder = shell::documentsFolder;
    with.verify = [&](QIODevice &installer, const SignaturePolicy &policy) {
        printSignature(verifyCodeSignature(installer, policy), output);
    };
    with.startFile = [&](const QString &path) {
        interruption::throwIfCaught(); // nothing is started once the program was asked to stop
        if (line.noStart) {
            output.line(climessages::notStarted(path));
            return;
        }
        if (!shell::openFileWithoutWindow(path))
            throw AppError(climessages::startFailed(path));
        output.line(climessages::started(path));
    };
    const QString serverPath = line.operand == u"update" ? installerdownload::updatePath()
                                                          : installerdownload::servicePackPath();
    installerdownload::run(client, installerdownload::readSettings(settings), serverPath, with);
    return 0;
}

int runVerify(const IniFile &settings, const CommandLine &line, ConsoleOutput &output)
{
    installerdownload::DownloadSettings policySettings = installerdownload::readSettings(settings);
    if (line.publisher)
        policySettings.publisher = *line.publisher;
    if (line.roots)
        policySettings.trustedRoots = windowsPathOf(*line.roots);
    policySettings.allowSha1 = policySettings.allowSha1 || line.allowSha1;
    const SignaturePolicy policy = installerdownload::signaturePolicy(policySettings);
    printSignature(verifyCodeSignature(hostfs::toHost(windowsPathOf(line.operand)), policy), output);
    return 0;
}

int runCommand(const CommandLine &line, ConsoleOutput &output)
{
    const QString settingsFile = settingsPath(line);
    // verify takes from the settings only what its options leave out: with the publisher and the
    // roots given it needs no settings file, and reads AllowSha1 from one only where it exists.
    IniFile settings(settingsFile);
    if (line.command != Command::Verify || !line.publisher || !line.roots)
        requireReadable(settings);
    switch (line.command) {
    case Command::Copy:
        return runCopy(settings, line.keepGoing, output);
    case Command::Download:
        return runDownload(settings, line, output);
    case Command::Verify:
        return runVerify(settings, line, output);
    case Command::List:
        return runList(settings, output);
    case Command::AddUser:
    case Command::RemoveUser:
    case Command::AddFile:
    case Command::AddFolder:
    case Command::RemoveEntry:
        return runListCommand(settings, line, output);
    case Command::Help:
    case Command::Version:
        break;
    }
    return 0;
}

} // namespace

int runConsoleProgram(const QStringList &arguments, ConsoleOutput &output)
{
    CommandLine line;
    try {
        line = parseCommandLine(arguments);
    } catch (const UsageError &error) {
        output.errorLine(error.message());
        output.errorLine(QString());
        for (const QString &text : climessages::usage().split(u'\n'))
            output.errorLine(text);
        return 2;
    }
    if (line.command == Command::Help) {
        printLines(output, climessages::usage().split(u'\n'));
        return 0;
    }
    if (line.command == Command::Version) {
        output.line(climessages::version(QStringLiteral(RX_VERSION)));
        return 0;
    }
    interruption::catchRequests();
    try {
        return runCommand(line, output);
    } catch (const OperationCancelled &) {
        // A download or list command stopped: nothing of it stays half-written.
        output.keepProgress();
        output.errorLine(interruption::stoppedLine());
        return interruption::exitCode();
    } catch (const std::exception &error) {
        output.keepProgress();
        output.errorLine(withFinalPeriod(messageOf(error)));
    }
    return 1;
}
