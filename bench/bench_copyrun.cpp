// Runs the copy run without a window: bench_copyrun USERFOLDER... -- ENTRY...
// Host paths are given; they enter the run in Windows form, as the lists would hold them.
#include "AppError.h"
#include "CopyRun.h"
#include "HostFileSystem.h"

#include <QStringList>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    QStringList users;
    QStringList entries;
    bool readingEntries = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            readingEntries = true;
            continue;
        }
        (readingEntries ? entries : users).append(hostfs::fromHost(QString::fromLocal8Bit(argv[i])));
    }
    if (users.isEmpty() || entries.isEmpty()) {
        std::fprintf(stderr, "usage: bench_copyrun USERFOLDER... -- ENTRY...\n");
        return 2;
    }

    CopyRunView view;
    view.userFolderCount = [&] { return int(users.size()); };
    view.userFolder = [&](int position) { return users.at(position); };
    view.entryCount = [&] { return int(entries.size()); };
    view.entry = [&](int position) { return entries.at(position); };
    view.setStatusText = [](const QString &) {};
    view.setBarMaximum = [](int) {};
    view.setBarPosition = [](int) {};
    view.processPendingMessages = [] {};
    try {
        CopyRun(std::move(view)).execute();
    } catch (const AppError &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
