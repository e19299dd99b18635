#include "IniFile.h"
#include "ListCodec.h"
#include "StoredLists.h"
#include "TempDrives.h"

#include <QFile>
#include <QTest>

// The sample settings file in docs/ reads as its comments say: the comment lines are no part of
// any value, the lists are empty (a copy run over it copies nothing and fails nowhere), and the
// download keys are comments: a copy of the file must not hide the system file's values behind
// placeholders.
class tst_examplesettings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void listsDecode();
    void downloadKeys_data();
    void downloadKeys();

private:
    TempDrives m_drives;
    const QString m_ini = QStringLiteral("C:\\TKBackupqrn.ini");
};

void tst_examplesettings::initTestCase()
{
    QFile example(QStringLiteral(RX_EXAMPLE_SETTINGS));
    QVERIFY2(example.open(QIODevice::ReadOnly), qPrintable(example.errorString()));
    m_drives.map(u'C');
    TempDrives::writeFile(m_ini, example.readAll());
}

void tst_examplesettings::listsDecode()
{
    const IniFile file(m_ini);
    QCOMPARE(listcodec::decode(storedlists::readText(file, storedlists::userFolders)), QStringList());
    QCOMPARE(listcodec::decode(storedlists::readText(file, storedlists::copyList)), QStringList());
}

void tst_examplesettings::downloadKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    for (const char *key : {"Host", "Publisher", "TrustedRoots", "AllowSha1"})
        QTest::newRow(key) << key << "<absent>";
}

void tst_examplesettings::downloadKeys()
{
    QFETCH(QString, key);
    const QString absent = QStringLiteral("<absent>");
    QTEST(IniFile(m_ini).readString(QStringLiteral("Download"), key, absent), "value");
}

QTEST_GUILESS_MAIN(tst_examplesettings)
#include "tst_examplesettings.moc"
