// Saves two lists by turns into one settings file until it is killed; the kill test's victim.
//   save_loop <host folder to map as C:>
#include "HostFileSystem.h"
#include "IniFile.h"
#include "KillSaveLists.h"
#include "StoredLists.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc != 2)
        return 2;
    hostfs::mapDrive(u'C', QString::fromLocal8Bit(argv[1]));
    IniFile ini(QStringLiteral("C:\\TKBackupqrn.ini"));
    const QStringList lists[2] = {killsave::listA(), killsave::listB()};
    std::puts("ready");
    std::fflush(stdout);
    for (unsigned i = 0;; ++i)
        storedlists::save(ini, storedlists::copyList, lists[i % 2]);
}
