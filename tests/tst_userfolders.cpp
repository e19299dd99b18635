// The copy run as an administrator runs it: as root, into folders that belong to their users, who
// may plant links, swap folders while the run goes on and name files as they like. Whatever they
// do, root writes nothing outside their folders on their behalf.
#include "AppError.h"
#include "CopyMessages.h"
#include "CopyRun.h"
#include "FileOperations.h"
#include "HostFiles.h"
#include "TempDrives.h"
#include "Unprivileged.h"
#include "WinError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

namespace {

constexpr uid_t kAnna = 1234;
constexpr gid_t kAnnasGroup = 1240;
constexpr uid_t kBert = 1235;

QByteArray host(const QString &windowsPath)
{
    return QFile::encodeName(TempDrives::host(windowsPath));
}

void own(const QString &windowsPath, uid_t owner, gid_t group)
{
    QVERIFY(::lchown(host(windowsPath).constData(), owner, group) == 0);
}

// A link at windowsLink to target (a host path, or a relative one as it stands), owned by owner.
void plantLink(const QString &windowsLink, const QByteArray &target, uid_t owner)
{
    QVERIFY2(::symlink(target.constData(), host(windowsLink).constData()) == 0,
             host(windowsLink).constData());
    own(windowsLink, owner, owner);
}

// What lies below a host folder: each path with its kind, owner, group, mode and content.
std::map<QString, QString> snapshot(const QString &hostFolder)
{
    std::map<QString, QString> found;
    QDirIterator it(hostFolder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat attributes{};
        ::lstat(QFile::encodeName(path).constData(), &attributes);
        QString state = QString("%1:%2 %3").arg(attributes.st_uid).arg(attributes.st_gid)
                            .arg(attributes.st_mode, 0, 8);
        QFile file(path);
        if (S_ISREG(attributes.st_mode) && file.open(QIODevice::ReadOnly))
            state += ' ' + QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
        found[path] = state;
    }
    return found;
}

// C: holds the user folders, D: the update, E: places that only root may write, one folder of
// Bert's and one of Anna's outside her user folder.
class UserFolders
{
public:
    UserFolders()
    {
        m_drives.map(u'C');
        m_drives.map(u'D');
        outside = m_drives.map(u'E');
        TempDrives::writeFile(R"(D:\Update\talvek.accde)", "NEW");
        TempDrives::writeFile(R"(D:\Update\Forms\a.txt)", "A");
        TempDrives::writeFile(R"(D:\Update\Forms\sub\b.txt)", "B");
        TempDrives::makeFolder(R"(C:\Prog\anna\)");
        own(R"(C:\Prog\anna\)", kAnna, kAnnasGroup);
        TempDrives::writeFile(R"(E:\secret)", "SECRET");
        TempDrives::writeFile(R"(E:\rootonly\existing.txt)", "ROOT");
        ::chmod(host(R"(E:\rootonly)").constData(), 0700);
        TempDrives::writeFile(R"(E:\bert\talvek.accde)", "BERT");
        own(R"(E:\bert\talvek.accde)", kBert, kBert);
        TempDrives::writeFile(R"(E:\anna\mine.accde)", "MINE");
        own(R"(E:\anna\)", kAnna, kAnna);
        own(R"(E:\anna\mine.accde)", kAnna, kAnna);
    }

    // Runs the copy as the window does; its error message, empty without one.
    static QString copy(const QStringList &users, const QStringList &entries)
    {
        CopyRunView view;
        view.userFolderCount = [&] { return int(users.size()); };
        view.userFolder = [&](int position) { return users.at(position); };
        view.entryCount = [&] { return int(entries.size()); };
        view.entry = [&](int position) { return entries.at(position); };
        view.setStatusText = [](const QString &) {};
        view.setBarMaximum = [](int) {};
        view.setBarPosition = [](int) {};
        // The window's file work runs on a thread of its own.
        OperationPulse pulse({}, {{}, {}, true});
        try {
            CopyRun(view, pulse).execute();
        } catch (const AppError &error) {
            return error.message();
        }
        return {};
    }

    QString outside;

private:
    TempDrives m_drives;
};

const QString kAccessDenied = winerror::message(winerror::AccessDenied);

} // namespace

class tst_userfolders : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void plantedLinks_data();
    void plantedLinks();
    void inPlaceRouteBehindALink();
    void folderSwappedForALinkDuringTheCopy();
    void newFilesBelongToTheFolderOwner();
    void replacedFileLosesSetUserId();
    void pathsLongerThanTheSystemTakes();
    void namesThatAreNoText();
};

void tst_userfolders::init()
{
    if (!unprivileged::available())
        QSKIP("needs root, who runs the copy run into other people's folders");
}

void tst_userfolders::plantedLinks_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("target");   // "E:\..." or a relative link as it stands
    QTest::addColumn<int>("linkOwner");
    QTest::addColumn<bool>("followed");
    QTest::addColumn<QStringList>("reached"); // what a followed link lets change outside

    const QString file = R"(D:\Update\talvek.accde)";
    const QString tree = R"(D:\Update\Forms\)";
    const QString anna = R"(C:\Prog\anna\)";
    QTest::newRow("file link to a root file")
        << file << anna << R"(C:\Prog\anna\talvek.accde)" << R"(E:\secret)" << int(kAnna) << false << QStringList();
    QTest::newRow("dangling file link into a root-only folder")
        << file << anna << R"(C:\Prog\anna\talvek.accde)" << R"(E:\rootonly\new.accde)" << int(kAnna)
        << false << QStringList();
    QTest::newRow("file link to another user's file")
        << file << anna << R"(C:\Prog\anna\talvek.accde)" << R"(E:\bert\talvek.accde)" << int(kAnna)
        << false << QStringList();
    QTest::newRow("link in place of the copied folder")
        << tree << anna << R"(C:\Prog\anna\Forms)" << R"(E:\rootonly)" << int(kAnna) << false << QStringList();
    QTest::newRow("link as a sub-folder")
        << tree << anna << R"(C:\Prog\anna\Forms\sub)" << R"(E:\rootonly)" << int(kAnna) << false << QStringList();
    QTest::newRow("relative folder link climbing out")
        << tree << anna << R"(C:\Prog\anna\Forms)" << "../../../drive_E/rootonly" << int(kAnna)
        << false << QStringList();
    QTest::newRow("the user folder itself a link")
        << file << R"(C:\Prog\carl\)" << R"(C:\Prog\carl)" << R"(E:\rootonly)" << int(kAnna) << false
        << QStringList();
    QTest::newRow("user's link through root's link to a root file")
        << file << anna << R"(C:\Prog\anna\talvek.accde)" << R"(E:\rootlink)" << int(kAnna) << false
        << QStringList();
    // Links that widen nobody's reach are followed.
    QTest::newRow("user's link to a file of their own")
        << file << anna << R"(C:\Prog\anna\talvek.accde)" << R"(E:\anna\mine.accde)" << int(kAnna)
        << true << QStringList{R"(E:\anna\mine.accde)"};
    QTest::newRow("user's folder link to a folder of their own")
        << tree << anna << R"(C:\Prog\anna\Forms)" << R"(E:\anna)" << int(kAnna) << true
        << QStringList{R"(E:\anna\a.txt)", R"(E:\anna\sub)", R"(E:\anna\sub\b.txt)"};
    QTest::newRow("root's own link")
        << file << anna << R"(C:\Prog\anna\talvek.accde)" << R"(E:\secret)" << 0 << true << QStringList{R"(E:\secret)"};
}

void tst_userfolders::plantedLinks()
{
    QFETCH(QString, entry);
    QFETCH(QString, user);
    QFETCH(QString, link);
    QFETCH(QString, target);
    QFETCH(int, linkOwner);
    QFETCH(bool, followed);
    QFETCH(QStringList, reached);

    UserFolders fixture;
    QVERIFY(::symlink(host(R"(E:\secret)").constData(), host(R"(E:\rootlink)").constData()) == 0);
    if (link.startsWith(R"(C:\Prog\anna\Forms\)"))
        TempDrives::makeFolder(R"(C:\Prog\anna\Forms\)"), own(R"(C:\Prog\anna\Forms\)", kAnna, kAnna);
    plantLink(link, target.startsWith("E:") ? host(target) : target.toUtf8(), uid_t(linkOwner));
    const std::map<QString, QString> before = snapshot(fixture.outside);

    const QString error = UserFolders::copy({user}, {entry});

    std::map<QString, QString> after = snapshot(fixture.outside);
    if (followed) {
        QCOMPARE(error, QString());
        QCOMPARE(TempDrives::readFile(reached.first()),
                 TempDrives::readFile(entry.endsWith('\\') ? entry + "a.txt" : entry));
        std::map<QString, QString> expected = before;
        for (const QString &path : reached) {
            after.erase(TempDrives::host(path));
            expected.erase(TempDrives::host(path));
        }
        QCOMPARE(after, expected);
    } else {
        QVERIFY2(error.contains(kAccessDenied), qPrintable(error));
        QCOMPARE(after, before);
    }
    QVERIFY(TempDrives::temporaryFilesBelow(R"(E:\)").isEmpty());
    // The link itself stays as its user left it.
    QVERIFY(QFileInfo(TempDrives::host(link)).isSymLink());
}

void tst_userfolders::inPlaceRouteBehindALink()
{
    // An ordinary runner whom the target's folder refuses new files would write the file in
    // place; through someone else's link it may not even do that.
    UserFolders fixture;
    TempDrives::writeFile(R"(E:\open\talvek.accde)", "OPEN");
    ::chmod(host(R"(E:\open\talvek.accde)").constData(), 0666);
    TempDrives::makeFolder(R"(C:\Prog\dora\)");
    own(R"(C:\Prog\dora\)", unprivileged::kNobody, unprivileged::kNobody);
    plantLink(R"(C:\Prog\dora\talvek.accde)", host(R"(E:\open\talvek.accde)"), kAnna);
    unprivileged::openPathToEveryone(TempDrives::host(R"(C:\Prog\dora\)"));
    unprivileged::openPathToEveryone(TempDrives::host(R"(E:\open\)"));
    unprivileged::openPathToEveryone(TempDrives::host(R"(D:\Update\)"));
    ::chmod(host(R"(D:\Update\talvek.accde)").constData(), 0644);

    const QStringList lines = unprivileged::fileOp(
        TempDrives::host(R"(C:\)"), TempDrives::host(R"(D:\)"),
        {"copy", R"(D:\Update\talvek.accde)", R"(C:\Prog\dora\talvek.accde)"});
    QCOMPARE(lines.value(lines.size() - 1), kAccessDenied);
    QCOMPARE(TempDrives::readFile(R"(E:\open\talvek.accde)"), QByteArray("OPEN"));
}

void tst_userfolders::folderSwappedForALinkDuringTheCopy()
{
    // Anna swaps sub-folders of the copied tree for links to a root-only folder and back, as fast
    // as she can, while the tree is copied into her folder again and again.
    UserFolders fixture;
    for (int folder = 0; folder < 20; ++folder) {
        for (int file = 0; file < 20; ++file)
            TempDrives::writeFile(QString(R"(D:\Big\s%1\f%2.txt)").arg(folder).arg(file), "data");
    }
    const QByteArray annasTree = host(R"(C:\Prog\anna\Big)");
    unprivileged::openPathToEveryone(TempDrives::host(R"(C:\Prog\anna\)"));
    const QByteArray rootOnly = host(R"(E:\rootonly)");
    const std::map<QString, QString> before = snapshot(fixture.outside);

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread anna([&] {
        // This thread makes its links as Anna, whose they are from their first moment.
        ::setfsgid(kAnna);
        ::setfsuid(kAnna);
        for (unsigned round = 0; !stop; ++round) {
            const QByteArray name = annasTree + "/s" + QByteArray::number(round % 20);
            const QByteArray aside = name + ".aside";
            if (::rename(name.constData(), aside.constData()) != 0)
                continue;
            if (::symlink(rootOnly.constData(), name.constData()) == 0) {
                ++swaps;
                std::this_thread::yield();
                ::unlink(name.constData());
            }
            ::rename(aside.constData(), name.constData());
        }
    });
    const auto join = qScopeGuard([&] {
        stop = true;
        anna.join();
    });
    for (int run = 0; run < 15; ++run)
        UserFolders::copy({R"(C:\Prog\anna\)"}, {R"(D:\Big\)"});
    stop = true;

    QVERIFY(swaps > 0);
    QCOMPARE(snapshot(fixture.outside), before);
}

void tst_userfolders::newFilesBelongToTheFolderOwner()
{
    UserFolders fixture;
    ::chmod(host(R"(D:\Update\Forms\a.txt)").constData(), 0640);
    // A file that was there keeps its owner, group and mode.
    TempDrives::writeFile(R"(C:\Prog\anna\Forms\sub\b.txt)", "OLD");
    own(R"(C:\Prog\anna\Forms\)", kAnna, kAnnasGroup);
    ::chmod(host(R"(C:\Prog\anna\Forms\sub\b.txt)").constData(), 0600);
    const mode_t mask = ::umask(0);
    ::umask(mask);

    QCOMPARE(UserFolders::copy({R"(C:\Prog\anna\)"},
                               {R"(D:\Update\talvek.accde)", R"(D:\Update\Forms\)"}),
             QString());

    struct Expected
    {
        QString path;
        uid_t owner;
        gid_t group;
        mode_t mode;
    };
    const Expected expected[] = {
        {R"(C:\Prog\anna\talvek.accde)", kAnna, kAnnasGroup, mode_t(0644 & ~mask)},
        {R"(C:\Prog\anna\Forms\a.txt)", kAnna, kAnnasGroup, mode_t(0640 & ~mask)},
        {R"(C:\Prog\anna\Forms\sub\b.txt)", 0, 0, 0600},
    };
    for (const Expected &item : expected) {
        struct stat attributes{};
        QVERIFY(::stat(host(item.path).constData(), &attributes) == 0);
        QCOMPARE(attributes.st_uid, item.owner);
        QCOMPARE(attributes.st_gid, item.group);
        QCOMPARE(attributes.st_mode & 07777, item.mode);
    }
    QCOMPARE(TempDrives::readFile(R"(C:\Prog\anna\Forms\sub\b.txt)"), QByteArray("B"));

    // A tree made from nothing: every folder and file is Anna's.
    QCOMPARE(UserFolders::copy({R"(C:\Prog\anna\)"}, {R"(D:\Update\)"}), QString());
    for (const QString path : {R"(C:\Prog\anna\Update\)", R"(C:\Prog\anna\Update\Forms\sub\)",
                               R"(C:\Prog\anna\Update\Forms\sub\b.txt)"}) {
        struct stat attributes{};
        QVERIFY(::stat(host(path).constData(), &attributes) == 0);
        QCOMPARE(attributes.st_uid, kAnna);
        QCOMPARE(attributes.st_gid, kAnnasGroup);
    }

    // A folder of root's that Anna's group shares: a new file there is root's, of her group.
    TempDrives::makeFolder(R"(C:\Prog\shared\)");
    own(R"(C:\Prog\shared\)", 0, kAnnasGroup);
    QCOMPARE(UserFolders::copy({R"(C:\Prog\shared\)"}, {R"(D:\Update\talvek.accde)"}), QString());
    struct stat shared{};
    QVERIFY(::stat(host(R"(C:\Prog\shared\talvek.accde)").constData(), &shared) == 0);
    QCOMPARE(shared.st_uid, uid_t(0));
    QCOMPARE(shared.st_gid, kAnnasGroup);
}

void tst_userfolders::replacedFileLosesSetUserId()
{
    // The file in Anna's folder is a hard link to a set-user-ID root program; the copy's content
    // must not become one.
    UserFolders fixture;
    TempDrives::writeFile(R"(E:\program)", "PROGRAM");
    ::chmod(host(R"(E:\program)").constData(), 04755);
    QVERIFY(::link(host(R"(E:\program)").constData(), host(R"(C:\Prog\anna\tool)").constData()) == 0);
    TempDrives::writeFile(R"(D:\Update\tool)", "TOOL");
    ::chmod(host(R"(D:\Update\tool)").constData(), 0755);

    QCOMPARE(UserFolders::copy({R"(C:\Prog\anna\)"}, {R"(D:\Update\tool)"}), QString());
    struct stat attributes{};
    QVERIFY(::stat(host(R"(C:\Prog\anna\tool)").constData(), &attributes) == 0);
    QCOMPARE(TempDrives::readFile(R"(C:\Prog\anna\tool)"), QByteArray("TOOL"));
    QCOMPARE(attributes.st_uid, 0u);
    QCOMPARE(attributes.st_mode & 07777, mode_t(0755));
    QCOMPARE(TempDrives::readFile(R"(E:\program)"), QByteArray("PROGRAM"));
}

void tst_userfolders::pathsLongerThanTheSystemTakes()
{
    // A tree deeper than a host path can name: every file arrives, none is passed over.
    UserFolders fixture;
    const QByteArray name(200, 'd');
    constexpr int depth = 25;
    int folder = ::open(host(R"(D:\)").constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(::mkdirat(folder, "Deep", 0755) == 0);
    int below = ::openat(folder, "Deep", O_RDONLY | O_DIRECTORY);
    ::close(folder);
    folder = below;
    for (int level = 0; level < depth; ++level) {
        const int file = ::openat(folder, "f.txt", O_WRONLY | O_CREAT, 0644);
        QVERIFY(::write(file, "x", 1) == 1);
        ::close(file);
        QVERIFY(::mkdirat(folder, name.constData(), 0755) == 0);
        below = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY);
        ::close(folder);
        folder = below;
    }
    ::close(folder);

    QCOMPARE(UserFolders::copy({R"(C:\Prog\anna\)"}, {R"(D:\Deep\)"}), QString());

    folder = ::open(host(R"(C:\Prog\anna\Deep)").constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(folder >= 0);
    int files = 0;
    for (int level = 0; level < depth && folder >= 0; ++level) {
        struct stat attributes{};
        if (::fstatat(folder, "f.txt", &attributes, 0) == 0 && attributes.st_size == 1)
            ++files;
        below = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY);
        ::close(folder);
        folder = below;
    }
    if (folder >= 0)
        ::close(folder);
    QCOMPARE(files, depth);
}

void tst_userfolders::namesThatAreNoText()
{
    // "caf\xE9" is no UTF-8, and would read as the name beside it, which holds U+FFFD.
    UserFolders fixture;
    const QByteArray tree = host(R"(D:\Tree)");
    QDir().mkpath(QFile::decodeName(tree));
    const QByteArray invalid = tree + "/caf\xE9.accde";
    const QByteArray twin = tree + "/caf\xEF\xBF\xBD.accde";
    for (const auto &[path, content] : {std::pair{invalid, "bad"}, std::pair{twin, "two"}}) {
        const int file = ::open(path.constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(::write(file, content, 3) == 3);
        ::close(file);
    }

    const QString error = UserFolders::copy({R"(C:\Prog\anna\)"}, {R"(D:\Tree\)"});
    QCOMPARE(error, copymessages::oneFailure(R"(D:\Tree\)", R"(C:\Prog\anna\Tree\)",
                                             copymessages::nameNotText(R"(D:\Tree\caf\xE9.accde)")
                                                 + ": " + copymessages::nameNotTextReason()));
    QCOMPARE(TempDrives::readFile(QString(R"(C:\Prog\anna\Tree\caf)") + QChar::ReplacementCharacter + ".accde"),
             QByteArray("two"));
    QVERIFY(::access((host(R"(C:\Prog\anna\Tree)") + "/caf\xE9.accde").constData(), F_OK) != 0);
}

QTEST_GUILESS_MAIN(tst_userfolders)
#include "tst_userfolders.moc"
