#include "InstalledStore.h"

#include "AppPaths.h"
#include "Database.h"
#include "Settings.h"

namespace chouhao {

Result<void> openInstalledStore(Database& db, const Settings& settings, bool forCreate)
{
    const QString server = settings.server();
    if (!server.isEmpty()) {
        // The password may be empty: PostgreSQL's own password file, or a server that asks for none.
        return db.connect(server, settings.databaseKey(), settings.schema(), forCreate);
    }
    QString problem;
    const QByteArray key = settings.databaseKey(&problem);
    if (key.isEmpty())
        return fail(Fault::Refused, problem);
    return db.open(AppPaths::dataFile(), key);
}

QString storeName(const Settings& settings)
{
    return settings.server().isEmpty() ? AppPaths::dataFile() : QStringLiteral("服务器上的数据库");
}

} // namespace chouhao
