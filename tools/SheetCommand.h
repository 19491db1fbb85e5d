#pragma once

#include <QStringList>

namespace chouhao::tool {

// sheet FILE.pdf [--group GROUP]: the running-order sheets of every group, or of one, as a PDF.
int sheet(const QStringList& args);

// The sheet paints text, which needs the GUI application (on no screen); every other command
// runs on the core one.
bool needsGui(const QStringList& args);

} // namespace chouhao::tool
