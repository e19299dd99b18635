#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <map>

// Maps drive letters to fresh temporary folders for one test, so that Windows-form paths such as
// "C:\Prog\anna\" are real places; the mappings go away with the object.
//
// On Windows the drives are the system's own. A letter that names no drive is mapped to a
// temporary folder, as `subst` does; a drive that is there is taken as it is, and what the test
// left in its root goes with the object. Test runs under Wine get a prefix of their own for this
// (tools/wine-run.sh), with D: and E: on temporary folders.
class TempDrives
{
public:
    TempDrives();
    ~TempDrives();
    TempDrives(const TempDrives &) = delete;
    TempDrives &operator=(const TempDrives &) = delete;

    // Maps letter to a new empty folder and returns that host folder.
    QString map(QChar letter);

    // The host path of a Windows-form path on a mapped drive.
    static QString host(const QString &windowsPath);

    // Writes a file (creating its folders) at a Windows-form path.
    static void writeFile(const QString &windowsPath, const QByteArray &content);
    static QByteArray readFile(const QString &windowsPath);
    static bool exists(const QString &windowsPath);
    static void makeFolder(const QString &windowsPath);
    // The host paths of the replacements' temporary files (".rx-...") anywhere below a folder.
    static QStringList temporaryFilesBelow(const QString &windowsFolder);

private:
    QTemporaryDir m_root;
    std::map<char16_t, QString> m_mapped;
#ifdef Q_OS_WIN
    std::map<char16_t, QStringList> m_takenAsItIs; // the letter, the names its root held before
#endif
};
