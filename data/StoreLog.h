#pragma once

// The store's diagnostic log, for a support person: off unless asked for, e.g. with
// QT_LOGGING_RULES="chouhao.store.debug=true". It never holds a key, a password or a connection string.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcStore)
