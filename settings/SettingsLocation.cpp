/*
 * Decides which settings file the program uses and whether a read-only system file is added.
 * hostInputs() gathers this host's inputs, and locate() picks the first that applies: the file
 * from the command line, then the one from the environment, then the file beside the program, and
 * the per-user file last. windowsFormOf() turns a typed path into Windows form. prepareFolder()
 * creates missing folders before a first save.
 */
#include "SettingsLocation.h"

#include "HostFileSystem.h"
#include "SettingsRead.h"
#include "WinPath.h"

#include <QDir>
#include <QFileInfo>

namespace settingslocation {

namespace {

const QString kFileName = QStringLiteral("TKBackupqrn.ini");

bool isThereOnHost(const QString &hostPath)
{
    return !hostPath.isEmpty() && settingsfile::isThere(hostfs::fromHost(hostPath));
}

} // namespace

// Each host names its own per-user and system files (SettingsLocation_posix.cpp, _win.cpp).
QString hostUserFile();
QString hostSystemFile();

Inputs hostInputs(const QString &programFile, const QString &givenFile)
{
    Inputs inputs;
    inputs.programFile = programFile;
    inputs.givenFile = givenFile;
    inputs.environmentFile = qEnvironmentVariable(kEnvironmentVariable);
    inputs.userFile = hostUserFile();
    inputs.systemFile = hostSystemFile();
    return inputs;
}

Location locate(const Inputs &inputs)
{
    Location location;
    // Computed up front, but checked on disk only in the third branch.
    const QString besideProgram = winpath::folderPart(inputs.programFile) + kFileName;
    if (!inputs.givenFile.isEmpty()) {
        location.file = windowsFormOf(inputs.givenFile);
        location.source = Source::CommandLine;
    } else if (!inputs.environmentFile.isEmpty()) {
        location.file = windowsFormOf(inputs.environmentFile);
        location.source = Source::Environment;
    } else if (inputs.userFile.isEmpty() || settingsfile::isThere(besideProgram)) {
        location.file = besideProgram;
        location.source = Source::BesideProgram;
    } else {
        location.file = hostfs::fromHost(inputs.userFile);
        location.source = Source::UserConfiguration;
    }
    // An empty host path means the host has no system file. Otherwise it is recorded only when
    // isThere() finds it, so Location::systemFile stays empty when it is absent.
    if (isThereOnHost(inputs.systemFile))
        location.systemFile = hostfs::fromHost(inputs.systemFile);
    return location;
}

Location locate(const QString &programFile, const QString &givenFile)
{
    return locate(hostInputs(programFile, givenFile));
}

QString windowsFormOf(const QString &typed)
{
    // Either case of drive letter counts: "c:x" and "C:x" are Windows paths, while "1:x" is not.
    const bool hasDrive = typed.size() >= 2 && typed[1] == u':' && typed[0].toUpper() >= u'A'
                          && typed[0].toUpper() <= u'Z';
    if (hasDrive || winpath::isFullPath(typed))
        return winpath::expandFullPath(typed);
    return hostfs::fromHost(typed);
}

bool prepareFolder(const QString &windowsPath)
{
    const QString host = hostfs::toHost(windowsPath);
    // An empty result means the Windows path names no place on this host, so nothing can be
    // created.
    if (host.isEmpty())
        return false;
    const QString folder = QFileInfo(host).absolutePath();
    if (QFileInfo(folder).isDir())
        return true;
    // Outermost missing folder first, each one for its owner only, as configuration folders are.
    QStringList missing;
    // Walks up from the target until a parent exists, collecting the missing ones outermost first.
    // For example, with only /home/u there, "/home/u/.config/rx" yields [".config", ".config/rx"].
    // The root check ends the loop, because absolutePath() of the root is the root again.
    for (QString f = folder; !QFileInfo::exists(f); f = QFileInfo(f).absolutePath()) {
        missing.prepend(f);
        if (QDir(f).isRoot())
            break;
    }
    for (const QString &f : missing) {
        if (!QDir().mkdir(f, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return false;
    }
    // Checked again because the last mkdir may succeed while the folder still is not a directory.
    return QFileInfo(folder).isDir();
}

} // namespace settingslocation
