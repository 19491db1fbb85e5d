#include "TextPrompt.h"

#include <QApplication>
#include <QInputDialog>

namespace chouhao {

namespace {

TextPrompt::Handler& current()
{
    static TextPrompt::Handler h;
    return h;
}

} // namespace

void TextPrompt::setHandler(Handler handler)
{
    current() = std::move(handler);
}

TextPrompt::Handler TextPrompt::handler()
{
    return current();
}

std::optional<QString> TextPrompt::ask(const QString& label, const QString& title)
{
    if (current())
        return current()(label, title);
    QInputDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setOkButtonText(QStringLiteral("确定"));
    dialog.setCancelButtonText(QStringLiteral("取消"));
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

} // namespace chouhao
