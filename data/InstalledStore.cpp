#include "InstalledStore.h"

#include "AppPaths.h"
#include "Database.h"
#include "Settings.h"

namespace chouhao {

bool openInstalledStore(Database& db, const Settings& settings)
{
    const QString server = settings.server();
    if (!server.isEmpty())
        return db.connect(server, settings.databaseKey());
    return db.open(AppPaths::dataFile(), settings.databaseKey());
}

QString storeName(const Settings& settings)
{
    return settings.server().isEmpty() ? AppPaths::dataFile() : QStringLiteral("the server database");
}

} // namespace chouhao
