#pragma once

#include <QImage>
#include <QStringList>

namespace chouhao {

// Places to look for the background picture, first hit wins: the program's folder, then the
// working directory (a shortcut may start the program anywhere).
QStringList backgroundCandidates();

// Loads the first readable picture of `candidates`; throws chouhao::Error naming every place
// tried and why it failed.
QImage loadBackground(const QStringList& candidates);

} // namespace chouhao
