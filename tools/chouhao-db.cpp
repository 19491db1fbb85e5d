// chouhao-db: the data-file tool of an installation. `chouhao-db help` lists its commands,
// `chouhao-db help COMMAND` (or `chouhao-db COMMAND --help`) explains one; `--dir DIR`, before or after
// the command, uses another installation folder (settings and data file).

#include "DbTool.h"
#include "SheetCommand.h"

#include "Platform.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringList>

#include <memory>

int main(int argc, char** argv)
{
    chouhao::platform::disableCoreDumps();
    chouhao::tool::addCommand(chouhao::tool::sheetCommand());
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    std::unique_ptr<QCoreApplication> app;
    if (chouhao::tool::needsGui(args)) {
        // Pages are painted off screen: the tool needs no display.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    return chouhao::tool::run(app->arguments().mid(1));
}
