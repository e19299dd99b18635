#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTest>

#ifdef Q_OS_WIN
#include <QFileInfo>
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

// What the replace tests check of a file besides its content: owner, mode, ACL and another
// extended attribute, links. Paths are host paths. On Windows: the read-only attribute as the
// mode's write bits, the file's identity (volume and index) as the inode, its link count; owner,
// ACL and the attribute stay empty.
#ifdef Q_OS_WIN
struct FileState
{
    bool exists = false;
    bool symbolicLink = false;
    QByteArray content;
    QString owner;
    unsigned mode = 0;
    QByteArray acl;
    QByteArray userAttribute;
    unsigned long links = 0;
    quint64 inode = 0;

    static FileState of(const QString &hostPath)
    {
        FileState state;
        const QFileInfo info(hostPath);
        state.symbolicLink = info.isSymLink();
        const std::wstring path = QDir::toNativeSeparators(hostPath).toStdWString();
        const HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return state;
        BY_HANDLE_FILE_INFORMATION identity{};
        const bool known = ::GetFileInformationByHandle(file, &identity);
        ::CloseHandle(file);
        if (!known)
            return state;
        state.exists = true;
        state.links = identity.nNumberOfLinks;
        state.inode = quint64(identity.nFileIndexHigh) << 32 | identity.nFileIndexLow;
        state.mode = identity.dwFileAttributes & FILE_ATTRIBUTE_READONLY ? 0444 : 0666;
        if (!(identity.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && info.size() <= 1024 * 1024) {
            QFile content(hostPath);
            if (content.open(QIODevice::ReadOnly))
                state.content = content.readAll();
        }
        return state;
    }
};
#else
struct FileState
{
    bool exists = false;
    bool symbolicLink = false; // the path itself, before links are followed
    // Of the file behind the links:
    QByteArray content; // up to 1 MiB: larger test files are sparse and checked by their length
    QString owner; // "uid:gid"
    unsigned mode = 0;
    QByteArray acl;           // system.posix_acl_access, empty without an ACL
    QByteArray userAttribute; // user.rx
    nlink_t links = 0;
    ino_t inode = 0;

    static QByteArray attribute(const QByteArray &path, const char *name)
    {
        char value[4096];
        const ssize_t n = ::getxattr(path.constData(), name, value, sizeof value);
        return n > 0 ? QByteArray(value, n) : QByteArray();
    }

    static FileState of(const QString &hostPath)
    {
        const QByteArray path = QFile::encodeName(hostPath);
        FileState state;
        struct stat attributes{};
        if (::lstat(path.constData(), &attributes) != 0)
            return state;
        state.symbolicLink = S_ISLNK(attributes.st_mode);
        if (::stat(path.constData(), &attributes) != 0)
            return state;
        state.exists = true;
        state.owner = QStringLiteral("%1:%2").arg(attributes.st_uid).arg(attributes.st_gid);
        state.mode = attributes.st_mode & 07777;
        state.links = attributes.st_nlink;
        state.inode = attributes.st_ino;
        state.acl = attribute(path, "system.posix_acl_access");
        state.userAttribute = attribute(path, "user.rx");
        if (S_ISREG(attributes.st_mode) && attributes.st_size <= 1024 * 1024) {
            QFile file(hostPath);
            if (file.open(QIODevice::ReadOnly))
                state.content = file.readAll();
        }
        return state;
    }
};

#endif

namespace filesetup {

// A file that may only be read: mode 0444 here, the read-only attribute on Windows.
inline void makeReadOnly(const QString &hostPath)
{
    QVERIFY(QFile::setPermissions(hostPath, QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup
                                                | QFile::ReadOther));
}

#ifndef Q_OS_WIN

inline void own(const QString &hostPath, uid_t owner, gid_t group, mode_t mode)
{
    const QByteArray path = QFile::encodeName(hostPath);
    QVERIFY(::chown(path.constData(), owner, group) == 0);
    QVERIFY(::chmod(path.constData(), mode) == 0);
}

// Gives the file or folder an ACL entry (setfacl -m, e.g. "u:1000:rw").
inline void addAclEntry(const QString &hostPath, const QString &entry, bool folderDefault = false)
{
    QStringList arguments{"-m", entry, hostPath};
    if (folderDefault)
        arguments.prepend("-d");
    QCOMPARE(QProcess::execute(QStringLiteral("setfacl"), arguments), 0);
}

inline void setUserAttribute(const QString &hostPath, const QByteArray &value)
{
    QVERIFY(::setxattr(QFile::encodeName(hostPath).constData(), "user.rx", value.constData(),
                       size_t(value.size()), 0)
            == 0);
}

inline void link(const QString &hostLink, const QString &target)
{
    QVERIFY(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(hostLink).constData())
            == 0);
}

#endif

} // namespace filesetup
