// chouhao-db backups: the copies kept beside the data file, oldest first.
// chouhao-db restore FILE: puts a copy back (FILE as a path, or a name from `backups`); a copy made
// before the database password was changed is put back with its own password, asked for here.
#include "DbTool.h"
#include "ToolStore.h"
#include "ToolTexts.h"

#include "AppPaths.h"
#include "Backup.h"
#include "Commitment.h"
#include "Database.h"
#include "Platform.h"
#include "RecordChain.h"

#include <QFileInfo>

#include <cstdio>

namespace chouhao::tool {

namespace {

int listBackups(const Invocation&)
{
    for (const QString& path : backup::list(AppPaths::dataFile())) {
        const QFileInfo info(path);
        std::printf("%s\n", text::backupLine(info.fileName(), info.size()).toUtf8().constData());
    }
    return 0;
}

int restore(const Invocation& in)
{
    QString file = in.arguments().at(0);
    if (!QFileInfo::exists(file) && QFileInfo(file).fileName() == file)
        file = backup::folderFor(AppPaths::dataFile()) + QLatin1Char('/') + file;
    ToolStore store;
    if (!store.open())
        return 1;
    bool otherKey = false;
    Result<backup::Restored> r = backup::restore(store.db(), file, store.key(), {}, &otherKey);
    if (!r && otherKey) {
        // A copy made before the database password was changed: put back with its own password,
        // re-encrypted with the current one.
        say(text::restoreNeedsCopyKey(file, r.errorText()));
        const QByteArray copyKey
            = QString::fromLocal8Bit(platform::readSecretLine(text::copyKeyPrompt).value_or(QByteArray())).toUtf8();
        if (copyKey.isEmpty()) {
            say(text::restoreFailed(file, QStringLiteral("没有输入这份备份的数据库密码")));
            return 1;
        }
        r = backup::restore(store.db(), file, store.key(), copyKey);
    }
    if (!r) {
        sayText(text::restoreFailed(file, r.errorText()));
        return 1;
    }
    say(text::restored(file, r->backupOfCurrent));
    QString head = r->head;
    if (r->commitmentKept) {
        // The commitment open before is the copy's too: the draws under it go on.
        say(backup::commitmentKeptText(*r->commitmentKept));
    } else {
        const Result<std::optional<QString>> revealed = fair::revealAfterRestore(store.db());
        if (!revealed) {
            say(fair::notRevealedAfterRestoreText(revealed.errorText()));
            return 1;
        }
        if (*revealed) {
            say(fair::revealedAfterRestoreText(**revealed));
            head = record::head(store.db()).value_or(head);
        }
    }
    std::printf("head %s\n", qPrintable(head));
    return 0;
}

} // namespace

Command backupsCommand()
{
    return { .name = QStringLiteral("backups"),
             .summary = QStringLiteral("列出数据文件旁 backup 文件夹中的备份，从旧到新"),
             .forms = { QString() },
             .run = listBackups };
}

Command restoreCommand()
{
    return { .name = QStringLiteral("restore"),
             .summary
             = QStringLiteral("恢复一份备份：先核对它，再备份当前的数据文件；备份早于更改数据库密码时询问当时的密码"),
             .forms = { QStringLiteral("文件") },
             .arguments = { { QStringLiteral("文件"), QStringLiteral("备份文件的路径，或 backups 列出的名字") } },
             .run = restore };
}

} // namespace chouhao::tool
