#include "FileSizeLimit.h"
#include "FormFixture.h"
#include "WinError.h"

#include <QDirIterator>
#include <QPushButton>
#include <QTest>

#include <optional>

#include <sys/mount.h>

namespace {

// A full disk for the destination drive: a 1 MiB tmpfs mounted on its folder where the machine
// allows mounting, else a file size limit, which makes the kernel refuse writes past 512 KiB in
// the same way (EFBIG instead of ENOSPC, the same message).
class SmallDisk
{
public:
    explicit SmallDisk(const QString &hostFolder)
        : m_folder(hostFolder.toLocal8Bit())
    {
        m_mounted = ::mount("rxtest", m_folder.constData(), "tmpfs", 0, "size=1m") == 0;
        if (!m_mounted)
            m_limit.emplace(512 * 1024);
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount(m_folder.constData());
    }
    bool mounted() const { return m_mounted; }

private:
    QByteArray m_folder;
    bool m_mounted = false;
    std::optional<FileSizeLimit> m_limit;
};

QStringList filesBelow(const QString &hostFolder)
{
    QStringList found;
    QDirIterator it(hostFolder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next().mid(hostFolder.size()));
    found.sort();
    return found;
}

} // namespace

// A copy run that runs out of disk space while it replaces a file.
class tst_diskfull : public QObject
{
    Q_OBJECT
private slots:
    void fullDiskKeepsTheOldFile_data();
    void fullDiskKeepsTheOldFile();
};

void tst_diskfull::fullDiskKeepsTheOldFile_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("messageStart");
    QTest::newRow("single file") << "D:\\Update\\talvek.accde" << "";
    QTest::newRow("file in a tree")
        << "D:\\Update\\" << "Beim Kopieren von D:\\Update\\ nach E:\\anna\\Update\\ ist ein Fehler "
                             "aufgetreten: Die Datei D:\\Update\\talvek.accde konnte nicht kopiert "
                             "werden: ";
}

void tst_diskfull::fullDiskKeepsTheOldFile()
{
    QFETCH(QString, entry);
    QFETCH(QString, messageStart);

    FormFixture fixture;
    fixture.drives.map(u'D');
    const QString e = fixture.drives.map(u'E');
    TempDrives::writeFile(FormFixture::kSettingsFile,
                          "[UPath]\r\npath=E:\\anna\\||\r\n[Copy]\r\nfile=" + entry.toLatin1()
                              + "||\r\n");
    const QByteArray newContent(900 * 1024, 'N');
    TempDrives::writeFile("D:\\Update\\talvek.accde", newContent);

    SmallDisk disk(e);
    qInfo("destination: %s", disk.mounted() ? "1 MiB tmpfs" : "512 KiB file size limit");
    const QByteArray oldContent(300 * 1024, 'O');
    TempDrives::writeFile("E:\\anna\\Update\\talvek.accde", oldContent);
    TempDrives::writeFile("E:\\anna\\talvek.accde", oldContent);
    const QStringList before = filesBelow(e);

    TForm6 &form = fixture.create();
    QTest::mouseClick(form.Button1, Qt::LeftButton);

    const QString full = winerror::message(winerror::DiskFull);
    QCOMPARE(fixture.errors, QStringList{"Rxupdater|" + messageStart + full + "."});
    QCOMPARE(TempDrives::readFile("E:\\anna\\talvek.accde"), oldContent);
    QCOMPARE(TempDrives::readFile("E:\\anna\\Update\\talvek.accde"), oldContent);
    QCOMPARE(filesBelow(e), before); // no temporary file left behind
}

QTEST_MAIN(tst_diskfull)
#include "tst_diskfull.moc"
