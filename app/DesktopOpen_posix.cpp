#include "DesktopOpen.h"

#include "AppError.h"
#include "HostFileSystem.h"

#include <QCoreApplication>
#include <QProcess>

namespace desktop {

namespace {

// An opener that finds no program for a file, or none at all, says so at once; one that has
// started the installer may wait for it to end. What has not ended by then counts as started.
constexpr int kWatchMilliseconds = 3000;

QString openerFailed(QProcess &opener)
{
    const QString said = QString::fromLocal8Bit(opener.readAllStandardError()).trimmed().section(u'\n', 0, 0);
    if (opener.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("xdg-open wurde abgebrochen");
    const QString ended = QStringLiteral("xdg-open endete mit dem Rückgabewert %1").arg(opener.exitCode());
    return said.isEmpty() ? ended : ended + QStringLiteral(" (") + said + u')';
}

} // namespace

// xdg-open itself rather than QDesktopServices, which reports a started opener as success even
// when the opener then finds no program for the file.
void openFile(const QString &windowsPath)
{
    const QString hostPath = hostfs::toHost(windowsPath);
    if (hostPath.isEmpty())
        throw AppError(startFailed(windowsPath, QStringLiteral("Der Pfad liegt auf keinem Laufwerk")));
    // Owned by the application, so that an opener still running after the watch is left to run.
    auto *opener = new QProcess(QCoreApplication::instance());
    opener->setProgram(QStringLiteral("xdg-open"));
    opener->setArguments({hostPath});
    opener->setStandardInputFile(QProcess::nullDevice());
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->start();
    if (!opener->waitForStarted()) {
        delete opener;
        throw AppError(startFailed(windowsPath, QStringLiteral("xdg-open wurde nicht gefunden "
                                                               "(Paket xdg-utils)")));
    }
    if (!opener->waitForFinished(kWatchMilliseconds)) {
        QObject::connect(opener, &QProcess::finished, opener, &QObject::deleteLater);
        return;
    }
    const bool started = opener->exitStatus() == QProcess::NormalExit && opener->exitCode() == 0;
    const QString reason = started ? QString() : openerFailed(*opener);
    delete opener;
    if (!started)
        throw AppError(startFailed(windowsPath, reason));
}

} // namespace desktop
