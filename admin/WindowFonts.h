#pragma once

class QWidget;

namespace chouhao::admin {

// The forms name Windows fonts (宋体); elsewhere they fall back to the installed CJK faces, and sizes
// are kept in pixels as the forms were drawn at 96 dots per inch.
void applyWindowsFonts(QWidget* form);

} // namespace chouhao::admin
