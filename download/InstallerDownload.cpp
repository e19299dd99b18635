/*
 * Runs the installer download for one button. The Download settings are read from the user's file,
 * with the system file filling any key left empty, and become a checked server URL, a size bound
 * and a signature policy. run() checks all of these before it touches the disk. It then streams
 * the response into an InstallerBuffer, saves it in the target's place and keeps the saved file
 * open in a HeldFile. The held file is verified against the policy, which carries the digest the
 * buffer made, and is started only while it is still at the target path.
 */
#include "InstallerDownload.h"

#include "AppError.h"
#include "AtomicFile.h"
#include "DownloadMessages.h"
#include "HeldFile.h"
#include "HostFiles.h"
#include "HostFileSystem.h"
#include "HttpClient.h"
#include "InstallerBuffer.h"
#include "IniFile.h"
#include "SignatureRefusal.h"
#include "WinError.h"
#include "WinPath.h"

#include <QUrl>

namespace installerdownload {

namespace {

const QString kSection = QStringLiteral("Download");
const QString kHost = QStringLiteral("Host");
const QString kPublisher = QStringLiteral("Publisher");
const QString kMaxSize = QStringLiteral("MaxSize");

// Trims and lowercases the value, so " YES " counts as yes, while empty or unknown text counts as
// no and leaves AllowSha1 off.
bool isYes(const QString &value)
{
    const QString v = value.trimmed().toLower();
    return v == u"1" || v == u"true" || v == u"yes" || v == u"ja";
}

// The host text is pasted in front of the path and the result is checked strictly. Host
// "example.org/x" parses to path "/x/DIVidiruv/setup.exe", which differs from serverPath, so it is
// refused. User info, a query or a fragment smuggled in through the host is refused too.
QUrl address(const QString &host, const QString &serverPath)
{
    const QUrl url(QStringLiteral("http://") + host + serverPath, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()
        || url.path() != serverPath || url.hasQuery() || url.hasFragment())
        throw AppError(downloadmessages::invalidSetting(kSection, kHost, host));
    return url;
}

} // namespace

QString updatePath() { return QStringLiteral("/DIVidiruv/setup.exe"); }
QString servicePackPath() { return QStringLiteral("/DIVidiruv/TK7RXServicePackSetup.exe"); }

QString defaultTrustedRoots()
{
    const QString bundle = hostTrustedRootsFile();
    return bundle.isEmpty() ? QString() : hostfs::fromHost(bundle);
}

DownloadSettings readSettings(const IniFile &file, const IniFile *systemFile)
{
    // The system file is asked only when the user's value is empty, so a blank key in the user's
    // file cannot clear an administrator's default.
    const auto value = [&](const QString &key) {
        const QString own = file.readString(kSection, key);
        return own.isEmpty() && systemFile ? systemFile->readString(kSection, key) : own;
    };
    DownloadSettings settings;
    settings.host = value(kHost);
    settings.publisher = value(kPublisher);
    settings.trustedRoots = value(QStringLiteral("TrustedRoots"));
    if (settings.trustedRoots.isEmpty())
        settings.trustedRoots = defaultTrustedRoots();
    settings.allowSha1 = isYes(value(QStringLiteral("AllowSha1")));
    settings.maxSizeText = value(kMaxSize).trimmed();
    // When MaxSize is absent, the 4 GiB default from DownloadSettings stands. "512" gives 512 <<
    // 20 = 536870912 bytes. "0", "-1" or "abc" give nothing, which run() reports as an invalid
    // MaxSize.
    if (!settings.maxSizeText.isEmpty()) {
        bool number = false;
        const qint64 mebibytes = settings.maxSizeText.toLongLong(&number);
        // Up to 2^40 MiB, so that the bytes fit in 63 bits.
        settings.maxBytes = number && mebibytes > 0 && mebibytes <= (qint64(1) << 40)
                                    ? std::optional<qint64>(mebibytes << 20)
                                    : std::nullopt;
    }
    return settings;
}

SignaturePolicy signaturePolicy(const DownloadSettings &settings)
{
    if (settings.publisher.isEmpty())
        throw AppError(downloadmessages::missingSetting(kSection, kPublisher));
    SignaturePolicy policy;
    policy.publisher = settings.publisher;
    // An empty TrustedRoots stays empty rather than being converted to host form.
    policy.trustedRootsFile =
            settings.trustedRoots.isEmpty() ? QString() : hostfs::toHost(settings.trustedRoots);
    policy.allowSha1 = settings.allowSha1;
    return policy;
}

QString targetPath(const QString &documentsFolder)
{
    // An empty folder skips the character check and yields the bare file name.
    if (!documentsFolder.isEmpty())
        winpath::refuseInvalidCharacters(documentsFolder);
    return winpath::join(documentsFolder, QStringLiteral("TKUpdate.exe"));
}

void saveInstaller(const QString &target, InstallerBuffer &body, HeldFile &saved)
{
    const atomicfile::Result result = body.save(saved);
    // Create and Replace both become the file-creation message, naming the target's full Windows
    // path.
    switch (result.stage) {
    case atomicfile::Stage::Done:
        return;
    case atomicfile::Stage::Create:
    case atomicfile::Stage::Replace:
        // The Windows code for a file that could not be created, as the system would report it.
        throw AppError(downloadmessages::cannotCreate(winpath::expandFullPath(target),
                                                      result.error.message()));
    case atomicfile::Stage::Write:
        throw AppError(downloadmessages::streamWriteError());
    }
}

QString progressText(qint64 workCount)
{
    return downloadmessages::progress(workCount);
}

void run(HttpClient &client, const DownloadSettings &settings, const QString &serverPath,
         const Surroundings &with)
{
    // Host, Publisher, URL and MaxSize are all checked before the old target is deleted, so a bad
    // setting leaves the disk untouched.
    if (settings.host.isEmpty())
        throw AppError(downloadmessages::missingSetting(kSection, kHost));
    if (settings.publisher.isEmpty())
        throw AppError(downloadmessages::missingSetting(kSection, kPublisher));
    const QUrl url = address(settings.host, serverPath);
    if (!settings.maxBytes)
        throw AppError(downloadmessages::invalidSetting(kSection, kMaxSize, settings.maxSizeText));

    const QString target = targetPath(with.documentsFolder());
    const QString hostTarget = hostfs::toHost(target);
    // A file that cannot be deleted (a running installer, a read-only file) is reported when it
    // is written. A link planted in its place goes itself: the download never writes through it.
    hostfiles::deleteFile(hostfiles::fromHostText(hostTarget));

    SignaturePolicy policy = signaturePolicy(settings);
    HeldFile installer;
    {
        // The buffer lives only in this block, so its temporary file is gone before verification
        // starts.
        InstallerBuffer body(hostTarget, *settings.maxBytes);
        client.get(url, body);
        with.showStatus(downloadmessages::loaded());
        saveInstaller(target, body, installer);
        // The digest is taken only after save(), once every written buffer has been hashed.
        policy.imageDigest = body.imageDigest();
    }
    with.showStatus(downloadmessages::saved());

    with.verify(installer.device(), policy);
    // A file moved or swapped at the target after the check is refused with ChangedAfterCheck
    // instead of being started.
    if (!installer.stillAt(hostfiles::fromHostText(hostTarget)))
        refuseSignature(SignatureRefusal::ChangedAfterCheck);
    with.startFile(target);
}

} // namespace installerdownload
