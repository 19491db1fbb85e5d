#pragma once

#include "Connection.h"
#include "Result.h"

namespace chouhao {

// Opens or makes an encrypted data file. The schema is read at once, so a wrong key, a damaged file
// or a file that is no database fails here and not at the first statement. Every file is read and
// written in SQLCipher's version-3 format, whatever the library's own default.
Result<std::shared_ptr<Connection>> openDataFile(const QString& path, const QByteArray& key, bool create);

} // namespace chouhao
