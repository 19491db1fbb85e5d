#pragma once

// The one way every chouhao-db command opens the installation's store, and the one way a command backs
// it up right before a change that discards data. Every call the tool makes to open or copy the store
// is here.

#include "Database.h"

#include <QByteArray>
#include <QString>

namespace chouhao::tool {

class ToolStore
{
public:
    // Opens the store the settings name: their server, or else the data file beside the program with
    // their key (brought to the program's schema version as it opens). Says why not on standard error.
    [[nodiscard]] bool open();

    Database& db() { return m_db; }
    // The data file's key (empty on a server).
    const QByteArray& key() const { return m_key; }

    // The copy of the data file, once every check of the change has passed, right before it (it may
    // run inside the change's transaction). Says where the copy went with `made` (a server keeps its
    // own backups: nothing to say), or says why none was made; false then, and nothing has changed.
    [[nodiscard]] bool backUp(QString (*made)(const QString& copy) = nullptr);

private:
    Database m_db;
    QByteArray m_key;
};

} // namespace chouhao::tool
