#include "RXUpdaterMain.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    application.setWindowIcon(QIcon(QStringLiteral(":/rxupdater.png")));
    TForm6 Form6;
    Form6.show();
    return application.exec();
}
