#include "InstallerDownload.h"

#include "AppError.h"
#include "AtomicFile.h"
#include "HostFileSystem.h"
#include "HttpClient.h"
#include "InstallerBuffer.h"
#include "IniFile.h"
#include "WinError.h"
#include "WinPath.h"

#include <QFile>
#include <QUrl>

namespace installerdownload {

namespace {

const QString kSection = QStringLiteral("Download");

QString missingEntry(const QString &key)
{
    return QStringLiteral("Der Eintrag \"%1\" im Abschnitt \"%2\" der Einstellungsdatei fehlt")
            .arg(key, kSection);
}

bool isYes(const QString &value)
{
    const QString v = value.trimmed().toLower();
    return v == u"1" || v == u"true" || v == u"yes" || v == u"ja";
}

QUrl address(const QString &host, const QString &serverPath)
{
    const QUrl url(QStringLiteral("http://") + host + serverPath, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()
        || url.path() != serverPath || url.hasQuery() || url.hasFragment())
        throw AppError(QStringLiteral("Der Eintrag \"Host\" im Abschnitt \"%1\" der "
                                      "Einstellungsdatei ist ungültig: %2")
                               .arg(kSection, host));
    return url;
}

// The Windows code for a file that could not be created, as the system would report it.
AppError cannotCreate(const QString &target, int code)
{
    return AppError(QStringLiteral("Datei \"%1\" kann nicht erstellt werden. %2")
                            .arg(winpath::expandFullPath(target), winerror::message(code)));
}

AppError streamWriteError() { return AppError(QStringLiteral("Stream-Schreibfehler")); }

} // namespace

QString updatePath() { return QStringLiteral("/DIVidiruv/setup.exe"); }
QString servicePackPath() { return QStringLiteral("/DIVidiruv/TK7RXServicePackSetup.exe"); }

QString defaultTrustedRoots()
{
    const QString bundle = hostTrustedRootsFile();
    return bundle.isEmpty() ? QString() : hostfs::fromHost(bundle);
}

DownloadSettings readSettings(const IniFile &file)
{
    DownloadSettings settings;
    settings.host = file.readString(kSection, QStringLiteral("Host"));
    settings.publisher = file.readString(kSection, QStringLiteral("Publisher"));
    settings.trustedRoots = file.readString(kSection, QStringLiteral("TrustedRoots"));
    if (settings.trustedRoots.isEmpty())
        settings.trustedRoots = defaultTrustedRoots();
    settings.allowSha1 = isYes(file.readString(kSection, QStringLiteral("AllowSha1")));
    return settings;
}

QString targetPath(const QString &documentsFolder)
{
    if (!documentsFolder.isEmpty() && winpath::hasInvalidCharacters(documentsFolder))
        throw AppError(QStringLiteral("Ungültige Zeichen im Pfad"));
    return winpath::join(documentsFolder, QStringLiteral("TKUpdate.exe"));
}

void saveInstaller(const QString &target, InstallerBuffer &body)
{
    const atomicfile::Result saved = body.save();
    switch (saved.stage) {
    case atomicfile::Stage::Done:
        return;
    case atomicfile::Stage::Create:
    case atomicfile::Stage::Replace:
        throw cannotCreate(target, saved.errorCode);
    case atomicfile::Stage::Write:
        throw streamWriteError();
    }
}

QString progressText(qint64 workCount)
{
    return QStringLiteral("Laden ... %1 KB").arg(workCount / 1024);
}

void run(HttpClient &client, const DownloadSettings &settings, const QString &serverPath,
         const Surroundings &with)
{
    if (settings.host.isEmpty())
        throw AppError(missingEntry(QStringLiteral("Host")));
    if (settings.publisher.isEmpty())
        throw AppError(missingEntry(QStringLiteral("Publisher")));
    const QUrl url = address(settings.host, serverPath);

    const QString target = targetPath(with.documentsFolder());
    // A file that cannot be deleted (a running installer) is reported when it is written.
    QFile::remove(hostfs::toHost(target));

    {
        InstallerBuffer body(hostfs::toHost(target));
        client.get(url, body);
        with.showStatus(QStringLiteral("Update geladen"));
        saveInstaller(target, body);
    } // the installer is held once: released as soon as it is on disk
    with.showStatus(QStringLiteral("Update gespeichert"));

    SignaturePolicy policy;
    policy.publisher = settings.publisher;
    policy.trustedRootsFile =
            settings.trustedRoots.isEmpty() ? QString() : hostfs::toHost(settings.trustedRoots);
    policy.allowSha1 = settings.allowSha1;
    with.verify(hostfs::toHost(target), policy);
    with.startFile(target);
}

} // namespace installerdownload
