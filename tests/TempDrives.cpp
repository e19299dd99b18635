/*
 * Lets tests use Windows-form paths by giving drive letters real folders, each under one
 * QTemporaryDir named drive_ plus the upper-case letter. On Windows, map() either takes an
 * existing drive as it is and remembers its root listing, so the destructor removes only root
 * entries added later, or defines a DOS device that points the letter at a new folder, which the
 * destructor removes again. On other hosts map() hands the folder to hostfs::mapDrive and the
 * destructor calls hostfs::unmapDrive. The static helpers turn a Windows-form path into a host
 * path with hostfs::toHost and then read, write, test or list files there.
 */
#include "TempDrives.h"

#include "HostFileSystem.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

TempDrives::TempDrives()
{
    // Fails the current test when the temporary folder could not be made.
    QVERIFY2(m_root.isValid(), "no temporary folder");
}

#ifdef Q_OS_WIN

namespace {

QString driveName(QChar letter)
{
    // 'c' becomes "C:", the form DefineDosDeviceW takes.
    return QString(letter.toUpper()) + u':';
}

QString rootOf(QChar letter)
{
    return driveName(letter) + u'\\';
}

QStringList rootEntries(QChar letter)
{
    return QDir(rootOf(letter)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                          | QDir::NoDotAndDotDot);
}

std::wstring wide(const QString &text)
{
    return text.toStdWString();
}

} // namespace

TempDrives::~TempDrives()
{
    // For each drive taken as it is, removes every root entry that was not in the listing recorded
    // by map(), so what was there before stays.
    for (const auto &[letter, before] : m_takenAsItIs) {
        for (const QString &name : rootEntries(QChar(letter))) {
            if (before.contains(name))
                continue;
            const QString path = rootOf(QChar(letter)) + name;
            // Owner read and write first, so that files marked read-only can be removed.
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
            // A link to a folder is removed as a link and not followed, so nothing outside the
            // drive's root is deleted recursively.
            if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
                QDir(path).removeRecursively();
            else
                QFile::remove(path);
        }
    }
    // DDD_REMOVE_DEFINITION with no target removes the letter's most recent definition.
    for (const auto &[letter, folder] : m_mapped)
        ::DefineDosDeviceW(DDD_REMOVE_DEFINITION, wide(driveName(QChar(letter))).c_str(), nullptr);
}

QString TempDrives::map(QChar letter)
{
    // Keyed by the upper-case letter, so 'c' and 'C' share one entry.
    const char16_t key = letter.toUpper().unicode();
    // An existing drive is used as it is; only its current root listing is kept.
    if (QFileInfo::exists(rootOf(letter))) {
        m_takenAsItIs[key] = rootEntries(letter);
        return rootOf(letter);
    }
    const QString folder = QDir::toNativeSeparators(m_root.filePath(QStringLiteral("drive_") + letter.toUpper()));
    QDir().mkpath(folder);
    // Flags 0 map "X:" to the folder, as subst does; the exists check confirms afterwards that the
    // root can be reached.
    if (!::DefineDosDeviceW(0, wide(driveName(letter)).c_str(), wide(folder).c_str())
        || !QFileInfo::exists(rootOf(letter))) {
        QTest::qFail(qPrintable(QStringLiteral("cannot map %1 to %2").arg(driveName(letter), folder)),
                     __FILE__, __LINE__);
    }
    m_mapped[key] = folder;
    return rootOf(letter);
}

#else

TempDrives::~TempDrives()
{
    for (const auto &[letter, folder] : m_mapped)
        hostfs::unmapDrive(QChar(letter));
}

QString TempDrives::map(QChar letter)
{
    // For example map('d') gives the folder drive_D below the temporary folder.
    const QString folder = m_root.filePath(QStringLiteral("drive_") + letter.toUpper());
    QDir().mkpath(folder);
    hostfs::mapDrive(letter, folder);
    m_mapped[letter.toUpper().unicode()] = folder;
    // Returns the host folder here, whereas the Windows branch returns "X:\".
    return folder;
}

#endif

QString TempDrives::host(const QString &windowsPath)
{
    return hostfs::toHost(windowsPath);
}

void TempDrives::writeFile(const QString &windowsPath, const QByteArray &content)
{
    const QString path = host(windowsPath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as a failure too.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        QTest::qFail(qPrintable(QStringLiteral("cannot write ") + path), __FILE__, __LINE__);
}

QByteArray TempDrives::readFile(const QString &windowsPath)
{
    QFile file(host(windowsPath));
    // A missing or unreadable file reads as empty, just like an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool TempDrives::exists(const QString &windowsPath)
{
    const QString path = host(windowsPath);
    // An empty host path counts as not existing.
    return !path.isEmpty() && QFileInfo::exists(path);
}

void TempDrives::makeFolder(const QString &windowsPath)
{
    QDir().mkpath(host(windowsPath));
}

QStringList TempDrives::temporaryFilesBelow(const QString &windowsFolder)
{
    QStringList found;
    // Hidden and system entries are included, so dot-named files are found.
    QDirIterator it(host(windowsFolder),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Matches on the name alone, so folders starting with ".rx-" are listed as well as files.
        if (it.fileName().startsWith(QLatin1String(".rx-")))
            found.append(path);
    }
    return found;
}
