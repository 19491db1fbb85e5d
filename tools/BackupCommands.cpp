// chouhao-db backups: the copies kept beside the data file, oldest first.
// chouhao-db restore FILE: puts a copy back (FILE as a path, or a name from `backups`); a copy made
// before the database password was changed is put back with its own password, asked for here.
#include "DbTool.h"
#include "ToolTexts.h"

#include "AppPaths.h"
#include "Backup.h"
#include "Database.h"
#include "Platform.h"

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
    bool otherKey = false;
    std::optional<backup::Restored> r = backup::restore(db, file, key, &error, {}, &otherKey);
    if (!r && otherKey) {
        // A copy made before the database password was changed: put back with its own password,
        // re-encrypted with the current one.
        say(text::restoreNeedsCopyKey(file, error));
        const QByteArray copyKey
            = QString::fromLocal8Bit(platform::readSecretLine(text::copyKeyPrompt).value_or(QByteArray())).toUtf8();
        if (copyKey.isEmpty()) {
            say(text::restoreFailed(file, QStringLiteral("没有输入这份备份的数据库密码")));
            return 1;
        }
        r = backup::restore(db, file, key, &error, copyKey);
    }
    if (!r) {
        say(text::restoreFailed(file, error));
        return 1;
    }
    say(text::restored(file, r->backupOfCurrent));
    std::printf("head %s\n", qPrintable(r->head));
    return 0;
}

} // namespace chouhao::tool
