#pragma once

class QWidget;

namespace chouhao {

// The forms name Windows fonts (宋体, 微软雅黑, Arial). Where they are missing, Qt takes installed
// faces that carry Chinese. Safe to call more than once.
void installFontFallbacks();

// How every window gets its fonts, right after its form is set up: the fallbacks above, and the
// form's point sizes kept in pixels as the forms were drawn at 96 dots per inch.
void applyFormFonts(QWidget* form);

} // namespace chouhao
