// Runs one file operation and prints what came of it, for the permission tests, which start it
// as an unprivileged user (the tests themselves run as root, whom permission bits refuse nothing).
//   file_op C-FOLDER D-FOLDER copy SOURCE DESTINATION   file copy with overwrite
//   file_op C-FOLDER D-FOLDER tree SOURCE DESTINATION   folder copy
//   file_op C-FOLDER D-FOLDER save SETTINGS ENTRY       reads the copy list as the start-up does and
//                                                       prints it, then saves ENTRY as the copy list
//   file_op C-FOLDER D-FOLDER add SETTINGS STEM          adds STEM-0 ... STEM-99 to the copy list, one
//                                                       save each, and prints "added <entry>" for
//                                                       each add that reported success
// The host folders are mapped to C: and D:, the other paths are Windows paths. The last line
// printed is "ok" or the error's message.
#include "AppError.h"
#include "FileOperations.h"
#include "HostFileSystem.h"
#include "IniFile.h"
#include "ListCommands.h"
#include "StoredLists.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

void print(const QString &line)
{
    std::puts(line.toUtf8().constData());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 6)
        return 2;
    hostfs::mapDrive(u'C', arguments[1]);
    hostfs::mapDrive(u'D', arguments[2]);
    const QString &command = arguments[3];
    try {
        if (command == QLatin1String("copy")) {
            FileOperations().copyFileWithOverwrite(arguments[4], arguments[5]);
        } else if (command == QLatin1String("tree")) {
            FileOperations().copyFolder(arguments[4], arguments[5]);
        } else if (command == QLatin1String("save")) {
            IniFile settings(arguments[4]);
            print(storedlists::readText(settings, storedlists::copyList));
            storedlists::save(settings, storedlists::copyList, {arguments[5]});
        } else if (command == QLatin1String("add")) {
            for (int i = 0; i < 100; ++i) {
                const QString entry = arguments[5] + u'-' + QString::number(i);
                try {
                    IniFile settings(arguments[4]);
                    listcommands::add(settings, storedlists::copyList, entry);
                    print(QStringLiteral("added ") + entry);
                } catch (const AppError &error) {
                    print(error.message());
                }
            }
        } else {
            return 2;
        }
    } catch (const AppError &error) {
        print(error.message());
        return 0;
    }
    print(QStringLiteral("ok"));
    return 0;
}
