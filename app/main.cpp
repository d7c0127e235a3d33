// Program entry `Project1`: the window without arguments, the command line
// otherwise (see Project1 --help).

#include "Cli.h"
#include "TForm1.h"

#include <QApplication>
#include <QCoreApplication>

#include <memory>

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    if (isCommandLine(args)) {
        QCoreApplication app(argc, argv);
        return runCommandLine(args, QCoreApplication::applicationDirPath().toStdString());
    }

    QApplication app(argc, argv);
    TForm1 Form1(QCoreApplication::applicationDirPath().toStdString());
    Form1.FormCreate();
    Form1.show();
    return app.exec();
}
