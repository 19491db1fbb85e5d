#pragma once

#include <QPixmap>

namespace chouhao {

// The 33 × 33 picture beside the lookup field and in the management box.
QPixmap deskIcon();

} // namespace chouhao
