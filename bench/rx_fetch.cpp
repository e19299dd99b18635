// Fetches one address with IdHTTP1's client and saves the body as the download buttons do,
// processing events at every progress report like the window. Used by bench/fetch.sh.
#include "AppError.h"
#include "HeldFile.h"
#include "HostFileSystem.h"
#include "HttpClient.h"
#include "InstallerBuffer.h"
#include "InstallerDownload.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    QTextStream err(stderr);
    if (args.size() != 3) {
        err << "usage: rx_fetch http://host:port/path output-file\n";
        return 2;
    }
    HttpClient client;
    client.onWork = [](qint64) { QCoreApplication::processEvents(); };
    OperationPulse pulse(std::chrono::milliseconds(50), {{}, [] { QCoreApplication::processEvents(); }});
    client.pulse = &pulse;
    try {
        const QString target = hostfs::fromHost(args[2]);
        InstallerBuffer body(hostfs::toHost(target));
        client.get(QUrl(args[1]), body);
        HeldFile saved;
        installerdownload::saveInstaller(target, body, saved);
    } catch (const AppError &error) {
        err << error.message() << '\n';
        return 1;
    }
    return 0;
}
