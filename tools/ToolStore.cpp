#include "ToolStore.h"

#include "DbTool.h"
#include "ToolTexts.h"

#include "AppPaths.h"
#include "InstalledStore.h"
#include "Settings.h"

namespace chouhao::tool {

bool ToolStore::open()
{
    const Settings settings = Settings::installed();
    if (!settings.exists()) {
        say(text::settingsMissing(settings.file()));
        return false;
    }
    // A server's password may be empty (PostgreSQL's own password file); a data file needs its key.
    if (settings.server().isEmpty()) {
        m_key = settings.databaseKey();
        if (m_key.isEmpty()) {
            say(text::noDatabaseKey(settings.file()));
            return false;
        }
    }
    if (const Result<void> opened = openInstalledStore(m_db, settings); !opened) {
        say(settings.server().isEmpty() ? text::openFailed(AppPaths::dataFile(), opened.errorText())
                                        : text::serverConnectFailed(opened.errorText()));
        return false;
    }
    return true;
}

} // namespace chouhao::tool
