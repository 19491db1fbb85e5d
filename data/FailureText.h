#pragma once

// What the user reads when the store fails: one mapping from a failure's kind to the program's
// words, with the engine's own text as the reason. The windows show it in a box (headline and
// reason on two lines), chouhao-db on one line.

#include "Result.h"

#include <QString>

namespace chouhao {

struct FailureText
{
    QString headline;
    QString reason;

    QString box() const { return headline + QStringLiteral("\r\n") + reason; }
    QString line() const { return headline + reason; }
};

// A failed step on an open store: a connection that broke is told as a failed connection (the step
// may be tried again once it is back), every other kind as a failed query.
FailureText describe(const Failure& failure);

// A store that could not be opened or reached, whatever the kind: the settings name what to check.
FailureText describeOpen(const Failure& failure);

} // namespace chouhao
