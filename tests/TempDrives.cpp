#include "TempDrives.h"

#include "HostFileSystem.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTest>

TempDrives::TempDrives()
{
    QVERIFY2(m_root.isValid(), "no temporary folder");
}

TempDrives::~TempDrives()
{
    for (const auto &[letter, folder] : m_mapped)
        hostfs::unmapDrive(QChar(letter));
}

QString TempDrives::map(QChar letter)
{
    const QString folder = m_root.filePath(QStringLiteral("drive_") + letter.toUpper());
    QDir().mkpath(folder);
    hostfs::mapDrive(letter, folder);
    m_mapped[letter.toUpper().unicode()] = folder;
    return folder;
}

QString TempDrives::host(const QString &windowsPath)
{
    return hostfs::toHost(windowsPath);
}

void TempDrives::writeFile(const QString &windowsPath, const QByteArray &content)
{
    const QString path = host(windowsPath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        QTest::qFail(qPrintable(QStringLiteral("cannot write ") + path), __FILE__, __LINE__);
}

QByteArray TempDrives::readFile(const QString &windowsPath)
{
    QFile file(host(windowsPath));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool TempDrives::exists(const QString &windowsPath)
{
    const QString path = host(windowsPath);
    return !path.isEmpty() && QFileInfo::exists(path);
}

void TempDrives::makeFolder(const QString &windowsPath)
{
    QDir().mkpath(host(windowsPath));
}

QStringList TempDrives::temporaryFilesBelow(const QString &windowsFolder)
{
    QStringList found;
    QDirIterator it(host(windowsFolder),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().startsWith(QLatin1String(".rx-")))
            found.append(path);
    }
    return found;
}
