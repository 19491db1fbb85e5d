#pragma once

#include <QStringList>

namespace chouhao::tool {

// Runs one command of chouhao-db; messages go to standard error, results to standard output.
// Returns the process exit status.
int run(const QStringList& args);

// Each command lives in a function of its own so that other parts of the program can add theirs.
using Command = int (*)(const QStringList& args);
void addCommand(const char* name, Command command);

} // namespace chouhao::tool
