/*
 * Converts the form's font, then those of descendants with a font of their own; the others inherit
 * from their parents.
 */
#include "WindowFonts.h"

#include "Fonts.h"

#include <QFont>
#include <QWidget>

namespace chouhao::admin {

namespace {

void applyTo(QWidget* w)
{
    QFont f = w->font();
    // 9 pt becomes 12 px; a font sized in pixels reports -1 here and keeps its size.
    if (f.pointSizeF() > 0)
        f.setPixelSize(qRound(f.pointSizeF() * 96.0 / 72.0));
    w->setFont(f);
}

} // namespace

void applyWindowsFonts(QWidget* form)
{
    installFontFallbacks();
    applyTo(form);
    for (QWidget* child : form->findChildren<QWidget*>())
        if (child->testAttribute(Qt::WA_SetFont))
            applyTo(child);
}

} // namespace chouhao::admin
