// chouhao-db: the data-file tool of an installation.
//   create [PATH]         make a new data file (default: data.mdb beside the program)
//   rekey                 change the database password (read from standard input) and the setting
//   summary               print the contest summary line
//   import FILE [--append]  fill table `user` from a comma-separated file, as the import window does
//   export FILE [--force] write table `user` to a comma-separated file, as the export does;
//                         an existing file is replaced only with --force
//   sheet FILE.pdf [--group GROUP]  the running-order sheets as a PDF
// --dir DIR before the command uses another installation folder (settings and data file).

#include "DbTool.h"
#include "SheetCommand.h"

#include "AppPaths.h"
#include "Platform.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringList>

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    chouhao::platform::disableCoreDumps();
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const bool dir = args.size() >= 2 && args.at(0) == QLatin1String("--dir");
    std::unique_ptr<QCoreApplication> app;
    if (chouhao::tool::needsGui(dir ? args.mid(2) : args)) {
        // Pages are painted off screen: the tool needs no display.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    args = app->arguments().mid(1);
    if (args.size() >= 2 && args.at(0) == QLatin1String("--dir")) {
        chouhao::AppPaths::setProgramDir(args.at(1));
        args = args.mid(2);
    }
    chouhao::tool::addCommand("sheet", chouhao::tool::sheet);
    return chouhao::tool::run(args);
}
