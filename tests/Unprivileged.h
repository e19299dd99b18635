#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <algorithm>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

// The permission cases: the tests run as root, whom permission bits refuse nothing, so such a case
// runs in a child process as the user nobody (uid and gid 65534, no other groups). Windows has no
// such switch for a child (setpriv): there these cases are skipped.
namespace unprivileged {

constexpr unsigned kNobody = 65534;

inline bool available()
{
#ifdef Q_OS_WIN
    return false;
#else
    return ::geteuid() == 0;
#endif
}

#ifndef Q_OS_WIN

// Lets everyone search the folders from hostPath up to the root, so that nobody reaches hostPath
// (temporary folders are made for their owner alone).
inline void openPathToEveryone(const QString &hostPath)
{
    QByteArray folder = QFile::encodeName(QDir(hostPath).absolutePath());
    while (!folder.isEmpty()) {
        struct stat attributes{};
        if (::stat(folder.constData(), &attributes) == 0 && !(attributes.st_mode & S_IXOTH))
            ::chmod(folder.constData(), (attributes.st_mode & 07777) | S_IXGRP | S_IXOTH);
        folder.truncate(std::max<qsizetype>(folder.lastIndexOf('/'), 0));
    }
}

// Runs the test helper file_op (beside the test) as nobody; its output lines.
inline QStringList fileOp(const QString &cFolder, const QString &dFolder, const QStringList &arguments)
{
    QProcess child;
    child.start(QStringLiteral("setpriv"),
                QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                            QCoreApplication::applicationDirPath() + QStringLiteral("/file_op"),
                            cFolder, dFolder}
                    + arguments);
    if (!child.waitForFinished(60000) || child.exitCode() != 0) {
        qWarning("file_op: %s", child.readAllStandardError().constData());
        return {};
    }
    QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(u'\n');
    if (lines.last().isEmpty())
        lines.removeLast(); // after the last line's break
    return lines;
}

#endif

} // namespace unprivileged
