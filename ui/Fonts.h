#pragma once

namespace chouhao {

// The forms name Windows fonts (宋体, 微软雅黑, Arial). Where they are missing, Qt takes installed
// faces that carry Chinese. Safe to call more than once; every window calls it before it builds.
void installFontFallbacks();

} // namespace chouhao
