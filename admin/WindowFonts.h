#pragma once

class QWidget;

namespace chouhao::admin {

// Sizes are kept in pixels as the forms were drawn at 96 dots per inch; the Windows font names fall
// back to installed CJK faces.
void applyWindowsFonts(QWidget* form);

} // namespace chouhao::admin
