#include "InstalledStore.h"

#include "AppPaths.h"
#include "Database.h"
#include "Settings.h"

namespace chouhao {

Result<void> openInstalledStore(Database& db, const Settings& settings, bool forCreate)
{
    const QString server = settings.server();
    bool ok = false;
    if (!server.isEmpty()) {
        // The password may be empty: PostgreSQL's own password file, or a server that asks for none.
        ok = db.connect(server, settings.databaseKey(), settings.schema(), forCreate);
    } else {
        QString problem;
        const QByteArray key = settings.databaseKey(&problem);
        if (key.isEmpty())
            return fail(Fault::Refused, problem);
        ok = db.open(AppPaths::dataFile(), key);
    }
    if (!ok)
        return fail(db.openFault(), db.lastError());
    return {};
}

QString storeName(const Settings& settings)
{
    return settings.server().isEmpty() ? AppPaths::dataFile() : QStringLiteral("服务器上的数据库");
}

} // namespace chouhao
