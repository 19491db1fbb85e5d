#pragma once

// The one way every chouhao-db command opens the installation's store. (A change that discards data
// backs the data file up itself, right before it changes anything.)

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

private:
    Database m_db;
    QByteArray m_key;
};

} // namespace chouhao::tool
