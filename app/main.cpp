// Program entry `Project1`: the window without arguments (or with only Qt's
// window options), the command line otherwise (see Project1 --help).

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
    switch (chooseFront(args, displayAvailable(args))) {
    case Front::CommandLine: {
        QCoreApplication app(argc, argv);
        code = runCommandLine(args, configFolder(QCoreApplication::applicationDirPath().toStdString()));
        break;
    }
    case Front::NoDisplay:
        // Without a display Qt would abort: say what to do instead.
        return reportNoDisplay();
    case Front::Window: {
        QApplication app(argc, argv);
        TForm1 Form1(configFolder(QCoreApplication::applicationDirPath().toStdString()));
        Form1.FormCreate();
        Form1.show();
        code = app.exec();
        break;
    }
    }
    shutdownDatabaseClient();
    return code;
}
