// Program entry `Project1`: the window without arguments, the command line
// otherwise (see Project1 --help).

#include "core/FaultPoint.h"
#include "app/Cli.h"
#include "core/Database.h"
#include "core/ProgramFolders.h"
#include "app/gui/TForm1.h"

#include <QApplication>
#include <QCoreApplication>

#include <memory>

int main(int argc, char** argv)
{
#ifdef PROJECT1_FAULT_POINTS
    armFaultPoints();
#endif
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    int code = 0;
    if (isCommandLine(args)) {
        QCoreApplication app(argc, argv);
        code = runCommandLine(args, configFolder(QCoreApplication::applicationDirPath().toStdString()));
    } else {
        QApplication app(argc, argv);
        TForm1 Form1(configFolder(QCoreApplication::applicationDirPath().toStdString()));
        Form1.FormCreate();
        Form1.show();
        code = app.exec();
    }
    shutdownDatabaseClient();
    return code;
}
