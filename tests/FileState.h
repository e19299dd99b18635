#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTest>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

// What the replace tests check of a file besides its content: owner, mode, ACL and another
// extended attribute, links. Paths are host paths.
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

namespace filesetup {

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

} // namespace filesetup
