#include "ConsoleOutput.h"
#include "ConsoleProgram.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    // No GUI application object: the program needs no display and never opens a window.
    QCoreApplication application(argc, argv);
    ConsoleOutput output;
    return runConsoleProgram(QCoreApplication::arguments().mid(1), output);
}
