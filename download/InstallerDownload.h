#pragma once

#include "CodeSignature.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class HeldFile;
class HttpClient;
class IniFile;
class InstallerBuffer;
class QIODevice;

// What "Update herunterladen" and "Grafiken für RX laden" do: fetch an installer from the
// configured server, save it as TKUpdate.exe in the Documents folder, verify its signature and
// only then start it.
namespace installerdownload {

// The paths on the download server.
QString updatePath();      // Button7
QString servicePackPath(); // Button8

// The Download section of the settings file: read at start-up, never written.
struct DownloadSettings
{
    QString host;         // host name, optionally ":port"
    QString publisher;    // the expected signer name
    QString trustedRoots; // PEM file of trusted root certificates, Windows form
    bool allowSha1 = false;
    // The largest body ([Download] MaxSize in MiB, 4096 unless set); nothing for a value that is
    // no positive whole number, which the download refuses.
    std::optional<qint64> maxBytes = qint64(4) << 30;
    QString maxSizeText; // as it stands in the file
};

// Reads the Download section; a key that file lacks or leaves empty comes from systemFile when
// there is one (an administrator's defaults). TrustedRoots defaults to the host's CA bundle.
DownloadSettings readSettings(const IniFile &file, const IniFile *systemFile = nullptr);

// What the signature check demands, from the settings. Throws AppError naming the missing key
// when there is no Publisher.
SignaturePolicy signaturePolicy(const DownloadSettings &settings);

// The host's bundle of trusted root certificates in Windows form; empty when it has none.
QString defaultTrustedRoots();

// TKUpdate.exe in the folder (Windows form), the bare name when the folder is empty. Throws
// "Ungültige Zeichen im Pfad" for a folder that holds characters no path may hold.
QString targetPath(const QString &documentsFolder);

// Puts the fetched body in the place of target (Windows form) and holds it open for its check in
// `saved`; the target appears only when it is whole. Throws the file-creation message or
// "Stream-Schreibfehler".
void saveInstaller(const QString &target, InstallerBuffer &body, HeldFile &saved);

// The status text for a progress report: "Laden ... N KB".
QString progressText(qint64 workCount);

// What the sequence needs from the window and the desktop.
struct Surroundings
{
    std::function<void(const QString &text)> showStatus;
    std::function<QString()> documentsFolder;
    // Checks the saved installer, read through the handle that holds it from its check to its
    // start; the policy carries the image digest made while the file was written, when there is one.
    std::function<void(QIODevice &installer, const SignaturePolicy &policy)> verify;
    std::function<void(const QString &windowsPath)> startFile;
};

// The whole sequence for one button: check the settings, delete the old target, fetch,
// "Update geladen", save, "Update gespeichert", verify, start. Throws AppError at the first
// failure; nothing is started after one. What is started is the file that was written and
// checked: a file put in its place or changed after the check is refused.
void run(HttpClient &client, const DownloadSettings &settings, const QString &serverPath,
         const Surroundings &with);

} // namespace installerdownload
