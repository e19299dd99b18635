#include "IniFile.h"
#include "KillSaveLists.h"
#include "ListCodec.h"
#include "StoredLists.h"
#include "TempDrives.h"
#include "Unprivileged.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>


// A process killed while it saves a list leaves the settings file holding either the old or the
// new list, never anything else.
class tst_savekill : public QObject
{
    Q_OBJECT
private slots:
    void killedSaveLeavesOldOrNewList();
    void killedSaveInPlaceNeverCutsTheFile();
};

void tst_savekill::killedSaveLeavesOldOrNewList()
{
    TempDrives drives;
    const QString c = drives.map(u'C');
    const QString a = listcodec::encode(killsave::listA());
    const QString b = listcodec::encode(killsave::listB());
    // The file starts as an ANSI file, so the loop's first save also moves it to UTF-16.
    TempDrives::writeFile(QStringLiteral("C:\\TKBackupqrn.ini"),
                          "; Talvek\r\n[Copy]\r\nfile=D:\\Alt\\||\r\n");

    QRandomGenerator random(20261216);
    int sawA = 0, sawB = 0, sawFirst = 0;
    const int kills = 60;
    for (int round = 0; round < kills; ++round) {
        QProcess victim;
        victim.start(QCoreApplication::applicationDirPath() + QStringLiteral("/save_loop"), {c});
        QVERIFY(victim.waitForStarted());
        QVERIFY(victim.waitForReadyRead(10000));
        QTest::qSleep(int(random.bounded(1, 40)));
        victim.kill();
        QVERIFY(victim.waitForFinished());

        const QString stored = storedlists::readText(IniFile(QStringLiteral("C:\\TKBackupqrn.ini")),
                                                     storedlists::copyList);
        if (stored == a)
            ++sawA;
        else if (stored == b)
            ++sawB;
        else if (stored == QLatin1String("D:\\Alt\\||"))
            ++sawFirst;
        else
            QFAIL(qPrintable(QStringLiteral("round %1: the file holds a list of %2 characters")
                                 .arg(round).arg(stored.size())));
    }
    qInfo("kills: %d; old list: %d, new list: %d, first content: %d", kills, sawA, sawB, sawFirst);
    QVERIFY(sawA + sawB > 0);
    // A kill may leave the temporary file of the save it interrupted; never a damaged settings file.
}

void tst_savekill::killedSaveInPlaceNeverCutsTheFile()
{
    // Where the folder takes no new file, a save goes into the file itself: the victim runs as an
    // ordinary user who may write the settings file but not its folder.
#ifdef Q_OS_WIN
    QSKIP("the ordinary user is a child started with setpriv, which Windows does not have");
#else
    if (!unprivileged::available())
        QSKIP("starting a process as another user needs root");
    TempDrives drives;
    const QString c = drives.map(u'C');
    const QString settings = QStringLiteral("C:\\TKBackupqrn.ini");
    const QString host = TempDrives::host(settings);
    IniFile ini(settings);
    storedlists::save(ini, storedlists::copyList, killsave::listB());
    const qint64 sizeB = QFileInfo(host).size();
    storedlists::save(ini, storedlists::copyList, killsave::listA());
    const qint64 shorter = std::min(sizeB, QFileInfo(host).size());
    const QString a = listcodec::encode(killsave::listA());
    const QString b = listcodec::encode(killsave::listB());
    QVERIFY(::chmod(QFile::encodeName(host).constData(), 0666) == 0);
    QVERIFY(::chmod(QFile::encodeName(c).constData(), 0755) == 0);
    unprivileged::openPathToEveryone(c);
    // The owner's next save gives the lock file the settings file's new rights.
    storedlists::save(ini, storedlists::copyList, killsave::listA());

    QRandomGenerator random(20261217);
    for (int round = 0; round < 30; ++round) {
        QProcess victim;
        victim.start(QStringLiteral("setpriv"),
                     {"--reuid=65534", "--regid=65534", "--clear-groups",
                      QCoreApplication::applicationDirPath() + QStringLiteral("/save_loop"), c});
        QVERIFY(victim.waitForStarted());
        QVERIFY(victim.waitForReadyRead(10000));
        QTest::qSleep(int(random.bounded(1, 40)));
        // Still saving: a save refused (no lock) would have ended it.
        QCOMPARE(victim.state(), QProcess::Running);
        victim.kill();
        QVERIFY(victim.waitForFinished());
        // A complete list, or new bytes over old ones, but never less than the shorter file.
        const qint64 size = QFileInfo(host).size();
        const QString stored = storedlists::readText(IniFile(settings), storedlists::copyList);
        QVERIFY2(size >= shorter || stored == a || stored == b,
                 qPrintable(QStringLiteral("round %1: %2 bytes").arg(round).arg(size)));
    }
    QCOMPARE(QDir(c).entryList({".rx-*"}, QDir::Files | QDir::Hidden), QStringList());
#endif
}

QTEST_GUILESS_MAIN(tst_savekill)
#include "tst_savekill.moc"
