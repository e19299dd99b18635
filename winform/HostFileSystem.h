#pragma once

#include <QChar>
#include <QString>

// Where Windows-form paths live on the host. On Windows this is the identity. On POSIX hosts the
// whole file system is drive Z: ("Z:\" is "/"), and further letters can be mapped to host folders,
// as Windows compatibility layers do; only mapped letters are logical drives.
namespace hostfs {

// Maps drive letter (either case) to an existing host folder; replaces an earlier mapping.
void mapDrive(QChar letter, const QString &hostFolder);
void unmapDrive(QChar letter);

// True when the letter names a drive of this system.
bool isLogicalDrive(QChar letter);

// The host path of a Windows-form path (expanded to a full path first, "\\?\" prefix honoured);
// empty when the path lies on no drive of this system (unmapped letter, or a network path on a
// POSIX host).
QString toHost(const QString &windowsPath);

// The Windows form of a host path (made absolute first); the longest mapped drive root wins.
QString fromHost(const QString &hostPath);

// The process's current folder in Windows form.
QString currentFolder();

// The program file's own full path in Windows form.
QString programFilePath();

// The current user's Documents folder in Windows form; empty when it cannot be determined,
// including a folder of 260 characters or more.
QString documentsFolder();

} // namespace hostfs
