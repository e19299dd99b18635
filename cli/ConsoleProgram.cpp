#include "ConsoleProgram.h"

#include "AppError.h"
#include "AtomicCopy.h"
#include "CliMessages.h"
#include "CodeSignature.h"
#include "CommandLine.h"
#include "ConsoleOutput.h"
#include "CopyRun.h"
#include "Destination.h"
#include "HostFileSystem.h"
#include "HttpClient.h"
#include "IniFile.h"
#include "InstallerDownload.h"
#include "Interruption.h"
#include "ListCommands.h"
#include "PathChecks.h"
#include "SettingsLocation.h"
#include "SettingsRead.h"
#include "Shell.h"
#include "StoredLists.h"
#include "WinError.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryFile>

#include <mutex>
#include <optional>

#ifndef RX_VERSION
#error "RX_VERSION comes from the project's version"
#endif

namespace {

using Command = CommandLine::Command;

// The exit codes, as the usage and the manual page tell them.
enum ExitCode : int {
    kDone = 0,
    kFailed = 1,
    kUsage = 2,
    kPairsFailed = 3,
    kSignatureRefused = 4,
};

// What the run is working on, for an error line that names it, and whether an error now is a
// refused signature.
struct RunState
{
    QString subject;
    bool checkingSignature = false;
};

QString windowsPathOf(const QString &argument)
{
    return settingslocation::windowsFormOf(argument);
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

bool addsAnEntry(Command command)
{
    return command == Command::AddUser || command == Command::AddFile
           || command == Command::AddFolder;
}

// A run over an empty list because the settings file is missing would look like success. Only
// where the file is the user's own and not there yet, an addition makes it (with its folder), and
// a download or check may rest on the system file alone.
void requireSettings(const settingslocation::Location &location, Command command)
{
    using Outcome = settingsfile::ReadResult::Outcome;
    switch (settingsfile::read(location.file).outcome) {
    case Outcome::Read:
        return;
    case Outcome::Unreadable:
        throw AppError(climessages::settingsUnreadable(location.file));
    case Outcome::Missing:
        break;
    }
    const bool ownFile = location.source == settingslocation::Source::UserConfiguration;
    if (ownFile && addsAnEntry(command))
        return;
    const bool onlyDownloadKeys = command == Command::Download || command == Command::Verify;
    if (ownFile && onlyDownloadKeys && !location.systemFile.isEmpty())
        return;
    throw AppError(climessages::settingsMissing(location.file));
}

// The Documents folder that the installer goes to, made when it is missing (a fresh account, or
// root, has none), and tried for a new file before anything is fetched.
void prepareDocumentsFolder(const QString &folder, ConsoleOutput &output)
{
    if (folder.isEmpty())
        return; // then the current folder, as the window does
    const QString host = hostfs::toHost(folder);
    if (host.isEmpty())
        throw AppError(climessages::documentsNotCreated(folder));
    if (!QFileInfo(host).isDir()) {
        if (!QDir().mkpath(host))
            throw AppError(climessages::documentsNotCreated(folder));
        output.note(climessages::documentsCreated(folder));
    }
    QTemporaryFile probe(host + QStringLiteral("/.rxupdater-probe-XXXXXX"));
    if (!probe.open())
        throw AppError(climessages::documentsNotWritable(folder));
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

// The bytes of the big files being copied, added to by the copy threads and read by the thread
// that shows the progress. A file is big when it takes more than one part of a copy.
class BigFileProgress
{
public:
    // The ordinary writer, counting the parts of big files.
    atomiccopy::DataWriter writer()
    {
        return [this](hostfiles::NativeFile source, hostfiles::NativeFile target,
                      const hostfiles::BetweenParts &betweenParts) {
            hostfiles::OpenFileInfo info;
            if (hostfiles::describe(source, info) || info.size <= hostfiles::kCopyPart)
                return atomiccopy::copyData(source, target, betweenParts);
            add(0, info.size);
            qint64 copied = 0;
            const HostError error = atomiccopy::copyData(source, target, [&] {
                const qint64 part = qMin(hostfiles::kCopyPart, info.size - copied);
                copied += part;
                add(part, 0);
                return betweenParts ? betweenParts() : HostError{};
            });
            add(-copied, -info.size);
            return error;
        };
    }

    // Bytes copied and total of the big files in progress; a total of 0: none.
    std::pair<qint64, qint64> now() const
    {
        const std::lock_guard lock(m_mutex);
        return {m_copied, m_total};
    }

private:
    void add(qint64 copied, qint64 total)
    {
        const std::lock_guard lock(m_mutex);
        m_copied += copied;
        m_total += total;
    }

    mutable std::mutex m_mutex;
    qint64 m_copied = 0;
    qint64 m_total = 0;
};

// Each tenth of a transfer, once: true when done/total reached a tenth not reported yet.
class Tenths
{
public:
    bool reached(qint64 done, qint64 total)
    {
        if (total <= 0) {
            m_reported = 0;
            return false;
        }
        const qint64 tenth = qMin<qint64>(10, done * 10 / total);
        if (tenth <= m_reported)
            return false;
        m_reported = tenth;
        return true;
    }

private:
    qint64 m_reported = 0;
};

int runDryCopy(const QStringList &userFolders, const QStringList &entries, ConsoleOutput &output)
{
    for (const QString &userFolder : userFolders) {
        for (const QString &entry : entries) {
            const bool isFolder = pathchecks::isFolder(entry);
            output.line(climessages::dryRunPair(entry, destination::forEntry(userFolder, entry, isFolder)));
        }
    }
    output.line(climessages::dryRunSummary(userFolders.size(), entries.size()));
    return kDone;
}

int runCopy(const IniFile &settings, const CommandLine &line, ConsoleOutput &output)
{
    const QStringList userFolders = listcommands::read(settings, storedlists::userFolders);
    const QStringList entries = listcommands::read(settings, storedlists::copyList);
    if (line.dryRun)
        return runDryCopy(userFolders, entries, output);
    const qint64 pairs = qint64(userFolders.size()) * entries.size();
    qint64 pair = 0;
    qint64 files = 0;
    qint64 bytes = 0;
    QString currentPair;
    BigFileProgress bigFiles;
    Tenths tenths;
    const auto showProgress = [&] {
        QString text = climessages::copyProgress(pair, pairs, files, bytes);
        const auto [copied, total] = bigFiles.now();
        if (total > 0)
            text += QStringLiteral(", ") + climessages::copyBigFiles(copied, total);
        output.progress(text);
        if (tenths.reached(copied, total))
            output.milestone(climessages::copyBigFiles(copied, total));
    };

    CopyRunView view;
    view.userFolderCount = [&] { return int(userFolders.size()); };
    view.userFolder = [&](int position) { return userFolders[position]; };
    view.entryCount = [&] { return int(entries.size()); };
    view.entry = [&](int position) { return entries[position]; };
    view.setStatusText = [&](const QString &text) {
        ++pair;
        currentPair = text;
        output.note(text);
        showProgress();
    };
    view.setBarMaximum = [](int) {};
    view.setBarPosition = [](int) {};
    view.pairFailed = [&](const CopyFailure &failure) {
        output.errorLine(climessages::pairFailed(failure.entry, failure.destination, failure.message));
    };
    FileOperations operations(bigFiles.writer(), [&](qint64 size) {
        ++files;
        bytes += size;
        showProgress();
    });
    qint64 unchanged = 0;
    if (line.changedOnly)
        operations.copyChangedOnly([&] { ++unchanged; });
    // Nothing to process here: a signal caught ends the run at its next point, and the progress
    // line keeps up while one pair takes long.
    OperationPulse pulse({}, {interruption::throwIfCaught, [&] {
                                  interruption::throwIfCaught();
                                  showProgress();
                              }});
    CopyRun run(std::move(view), pulse, std::move(operations),
                line.keepGoing ? CopyRun::OnFailure::GoOn : CopyRun::OnFailure::Stop);

    QElapsedTimer clock;
    clock.start();
    qint64 failures = 0;
    bool finished = true;
    try {
        run.execute();
        failures = qint64(run.failures().size());
    } catch (const FailedPairs &failed) {
        // Failed trees are listed below; only an error that ended the run is told here.
        failures = qint64(run.failures().size());
        if (failed.endedBy()) {
            output.clearProgress();
            output.errorLine(climessages::concerning(currentPair, *failed.endedBy()));
            ++failures;
            finished = false;
        }
    } catch (const AppError &error) {
        output.clearProgress();
        output.errorLine(climessages::concerning(currentPair, error.message()));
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
    if (line.changedOnly)
        output.line(climessages::unchangedSkipped(unchanged));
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
    if (!finished)
        return kFailed;
    return failures == 0 ? kDone : kPairsFailed;
}

void printSignature(const VerifiedSignature &signature, ConsoleOutput &output, bool asResult)
{
    for (const QString &text : climessages::signatureValid(signature))
        asResult ? output.line(text) : output.note(text);
}

int runDownload(const IniFile &settings, const IniFile *systemSettings, const CommandLine &line,
                ConsoleOutput &output, RunState &state)
{
    const installerdownload::DownloadSettings download =
            installerdownload::readSettings(settings, systemSettings);
    const QString serverPath = line.operand == u"update" ? installerdownload::updatePath()
                                                          : installerdownload::servicePackPath();
    HttpClient client;
    Tenths tenths;
    client.onWork = [&](qint64 workCount) {
        interruption::throwIfCaught();
        const qint64 total = client.announcedLength();
        const QString text = climessages::downloadProgress(workCount, total);
        output.progress(text);
        if (tenths.reached(workCount, total))
            output.milestone(text);
    };
    // Nothing to process here: a signal caught ends the fetch while it waits or reads.
    OperationPulse pulse({}, {{}, interruption::throwIfCaught});
    client.pulse = &pulse;
    installerdownload::Surroundings with;
    with.showStatus = [&](const QString &text) {
        output.keepProgress();
        output.note(text);
    };
    with.documentsFolder = [&] {
        const QString folder = hostfs::documentsFolder();
        const QString target = installerdownload::targetPath(folder);
        state.subject = QStringLiteral("http://") + download.host + serverPath
                        + QStringLiteral(" -> ") + target;
        prepareDocumentsFolder(folder, output);
        return folder;
    };
    with.verify = [&](QIODevice &installer, const SignaturePolicy &policy) {
        state.checkingSignature = true;
        printSignature(verifyCodeSignature(installer, policy), output, false);
    };
    with.startFile = [&](const QString &path) {
        state.checkingSignature = false;
        state.subject = path;
        interruption::throwIfCaught(); // nothing is started once the program was asked to stop
        if (line.noStart) {
            output.line(climessages::notStarted(path));
            return;
        }
        if (!shell::openFileWithoutWindow(path))
            throw AppError(climessages::startFailed(path));
        output.line(climessages::started(path));
    };
    installerdownload::run(client, download, serverPath, with);
    return kDone;
}

int runVerify(const IniFile &settings, const IniFile *systemSettings, const CommandLine &line,
              ConsoleOutput &output, RunState &state)
{
    installerdownload::DownloadSettings policySettings =
            installerdownload::readSettings(settings, systemSettings);
    if (line.publisher)
        policySettings.publisher = *line.publisher;
    if (line.roots)
        policySettings.trustedRoots = windowsPathOf(*line.roots);
    policySettings.allowSha1 = policySettings.allowSha1 || line.allowSha1;
    const SignaturePolicy policy = installerdownload::signaturePolicy(policySettings);
    const QString file = windowsPathOf(line.operand);
    state.subject = file;
    state.checkingSignature = true;
    printSignature(verifyCodeSignature(hostfs::toHost(file), policy), output, true);
    return kDone;
}

int runCommand(const CommandLine &line, ConsoleOutput &output, RunState &state)
{
    const settingslocation::Location location =
            settingslocation::locate(hostfs::programFilePath(), line.settingsFile);
    state.subject = location.file;
    // verify takes from the settings only what its options leave out: with the publisher and the
    // roots given it needs no settings file, and reads AllowSha1 from one only where it exists.
    if (line.command != Command::Verify || !line.publisher || !line.roots)
        requireSettings(location, line.command);
    IniFile settings(location.file);
    std::optional<IniFile> systemSettings;
    if (!location.systemFile.isEmpty())
        systemSettings.emplace(location.systemFile);
    const IniFile *system = systemSettings ? &*systemSettings : nullptr;
    switch (line.command) {
    case Command::Copy:
        return runCopy(settings, line, output);
    case Command::Download:
        return runDownload(settings, system, line, output, state);
    case Command::Verify:
        return runVerify(settings, system, line, output, state);
    case Command::List:
        return runList(settings, output);
    case Command::AddUser:
    case Command::AddFile:
    case Command::AddFolder:
    case Command::RemoveUser:
    case Command::RemoveEntry:
        // Their errors name the entry, and a refused save names the file.
        state.subject.clear();
        if (addsAnEntry(line.command))
            settingslocation::prepareFolder(location.file);
        return runListCommand(settings, line, output);
    case Command::Help:
    case Command::Version:
        break;
    }
    return kDone;
}

void printHelp(const CommandLine &line, ConsoleOutput &output)
{
    const QString text = line.helpTopic.isEmpty() ? climessages::usage()
                                                  : climessages::commandHelp(line.helpTopic);
    printLines(output, text.split(u'\n'));
}

} // namespace

int runConsoleProgram(const QStringList &arguments, ConsoleOutput &output)
{
    // A log (cron, a pipe) shows when each run began and ended.
    const auto dated = [&](const QString &text) {
        if (!output.interactive())
            output.errorLine(text);
    };
    CommandLine line;
    try {
        line = parseCommandLine(arguments);
    } catch (const UsageError &error) {
        dated(climessages::runStarted(QDateTime::currentDateTime(), arguments));
        output.errorLine(error.message());
        QString command = error.command();
        for (qsizetype i = 0; command.isEmpty() && i < arguments.size(); ++i) {
            if (commandNames().contains(arguments[i]))
                command = arguments[i];
        }
        output.errorLine(climessages::usageHint(command));
        dated(climessages::runEnded(QDateTime::currentDateTime(), kUsage));
        return kUsage;
    }
    if (line.command == Command::Help) {
        printHelp(line, output);
        return kDone;
    }
    if (line.command == Command::Version) {
        output.line(climessages::version(QStringLiteral(RX_VERSION)));
        return kDone;
    }
    output.setQuiet(line.quiet);
    dated(climessages::runStarted(QDateTime::currentDateTime(), arguments));
    interruption::catchRequests();
    RunState state;
    int exitCode = kFailed;
    try {
        exitCode = runCommand(line, output, state);
    } catch (const OperationCancelled &) {
        // A download or list command stopped: nothing of it stays half-written.
        output.keepProgress();
        output.errorLine(interruption::stoppedLine());
        exitCode = interruption::exitCode();
    } catch (const std::exception &error) {
        output.keepProgress();
        output.errorLine(climessages::concerning(state.subject, messageOf(error)));
        exitCode = state.checkingSignature ? kSignatureRefused : kFailed;
    }
    dated(climessages::runEnded(QDateTime::currentDateTime(), exitCode));
    return exitCode;
}
