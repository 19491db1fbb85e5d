#include "InstalledStore.h"

#include "AppPaths.h"
#include "Database.h"
#include "Settings.h"

namespace chouhao {

bool openInstalledStore(Database& db, const Settings& settings, QString* error, bool forCreate)
{
    const QString server = settings.server();
    bool ok = false;
    if (!server.isEmpty()) {
        // The password may be empty: PostgreSQL's own password file, or a server that asks for none.
        ok = db.connect(server, settings.databaseKey(), settings.schema(), forCreate);
    } else {
        QString problem;
        const QByteArray key = settings.databaseKey(&problem);
        if (key.isEmpty()) {
            if (error)
                *error = problem;
            return false;
        }
        ok = db.open(AppPaths::dataFile(), key);
    }
    if (!ok && error)
        *error = db.lastError();
    return ok;
}

QString storeName(const Settings& settings)
{
    return settings.server().isEmpty() ? AppPaths::dataFile() : QStringLiteral("服务器上的数据库");
}

} // namespace chouhao
