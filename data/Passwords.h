#pragma once

#include "Result.h"

#include <QString>

namespace chouhao {

class Database;

// Operator passwords are kept as libsodium password hashes. A stored value that is no hash (a file
// prepared by hand) is compared as plain text, so such a file still works.
namespace passwords {

QString hash(const QString& plain);
bool isHash(const QString& stored);
bool matches(const QString& stored, const QString& typed);

// Whether any row of table `password` accepts the typed text, or the engine's failure.
Result<bool> anyRowAccepts(Database& db, const QString& typed);

// The operator's check: as anyRowAccepts, and when a row held the password as plain text, that
// row now holds its hash. A failed rewrite costs nothing but a later try: the check still
// accepts.
Result<bool> check(Database& db, const QString& typed);

// Stores the typed text, hashed, in row 1. Returns the number of rows changed (0 when there is no
// row 1), or the engine's failure.
Result<int> setRow1(Database& db, const QString& typed);

} // namespace passwords
} // namespace chouhao
