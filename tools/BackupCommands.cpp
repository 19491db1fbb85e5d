// chouhao-db backups: the copies kept beside the data file, oldest first.
// chouhao-db restore FILE: puts a copy back (FILE as a path, or a name from `backups`).
#include "DbTool.h"
#include "ToolTexts.h"

#include "AppPaths.h"
#include "Backup.h"
#include "Database.h"

#include <QFileInfo>

#include <cstdio>

namespace chouhao::tool {

int backupsCommand(const QStringList& args)
{
    if (!args.isEmpty()) {
        say(text::usage);
        return 2;
    }
    for (const QString& path : backup::list(AppPaths::dataFile())) {
        const QFileInfo info(path);
        std::printf("%s\n", text::backupLine(info.fileName(), info.size()).toUtf8().constData());
    }
    return 0;
}

int restoreCommand(const QStringList& args)
{
    if (args.size() != 1) {
        say(text::usage);
        return 2;
    }
    QString file = args.at(0);
    if (!QFileInfo::exists(file) && QFileInfo(file).fileName() == file)
        file = backup::folderFor(AppPaths::dataFile()) + QLatin1Char('/') + file;
    Database db;
    QByteArray key;
    if (!openData(db, &key))
        return 1;
    QString error;
    const std::optional<backup::Restored> r = backup::restore(db, file, key, &error);
    if (!r) {
        say(text::restoreFailed(file, error));
        return 1;
    }
    say(text::restored(file, r->backupOfCurrent));
    std::printf("head %s\n", qPrintable(r->head));
    return 0;
}

} // namespace chouhao::tool
