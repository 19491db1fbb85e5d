// chouhao-db: the data-file tool of an installation.
//   create [PATH]         make a new data file (default: data.mdb beside the program)
//   rekey                 change the database password (read from standard input) and the setting
//   summary               print the contest summary line
//   import FILE [--append]  fill table `user` from a comma-separated file, as the import window does
//   export FILE [--force] write table `user` to a comma-separated file, as the export does;
//                         an existing file is replaced only with --force
// --dir DIR before the command uses another installation folder (settings and data file).

#include "DbTool.h"

#include "AppPaths.h"
#include "Platform.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
    chouhao::platform::disableCoreDumps();
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() >= 2 && args.at(0) == QLatin1String("--dir")) {
        chouhao::AppPaths::setProgramDir(args.at(1));
        args = args.mid(2);
    }
    return chouhao::tool::run(args);
}
