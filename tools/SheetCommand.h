#pragma once

#include "DbTool.h"

namespace chouhao::tool {

// sheet FILE.pdf [--group GROUP]: the running-order sheets of every group, or of one, as a PDF. It
// paints text, so it runs on the GUI application (on no screen); every other command on the core one.
Command sheetCommand();

} // namespace chouhao::tool
