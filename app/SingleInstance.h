#pragma once

#include <QString>

#include <functional>

class QObject;

namespace chouhao {

// Claims the right to run for this user under `title`, for the rest of the process. False when
// another copy holds it already; that copy has then been asked to bring its main window to the
// front, and this copy must end at once. Never finds the caller itself.
bool claimSingleInstance(const QString& title);

// In the copy that holds the claim, once the application exists: `comeToFront` runs whenever a
// later copy asks. `context` ends the listening with its life.
void listenForLaterCopies(const QString& title, QObject* context, std::function<void()> comeToFront);

} // namespace chouhao
