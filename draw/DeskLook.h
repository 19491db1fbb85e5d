#pragma once

#include <QPixmap>

namespace chouhao {

// The 33 × 33 picture beside the lookup field and in the management box.
QPixmap deskIcon();

// The forms name Windows fonts (宋体, 微软雅黑, Arial); where they are missing, Qt takes these
// substitutes so Chinese text still renders.
void registerFontSubstitutes();

} // namespace chouhao
