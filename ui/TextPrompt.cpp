#include "TextPrompt.h"

#include "MessageService.h"

#include <QApplication>
#include <QInputDialog>

namespace chouhao {

namespace {

// The dialog's name, for tests that answer the real dialog.
class RequiredTextDialog : public QInputDialog
{
public:
    RequiredTextDialog(QWidget* parent, QString refusal)
        : QInputDialog(parent)
        , m_refusal(std::move(refusal))
    {
        setObjectName(QStringLiteral("textPrompt"));
    }
    void done(int result) override
    {
        if (result == QDialog::Accepted && !m_refusal.isEmpty() && textValue().trimmed().isEmpty()) {
            MessageService::warning(m_refusal, windowTitle());
            return;
        }
        QInputDialog::done(result);
    }

private:
    QString m_refusal;
};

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

std::optional<QString> TextPrompt::ask(const QString& label, const QString& title, const QString& emptyRefusal)
{
    if (current())
        return current()(label, title);
    RequiredTextDialog dialog(QApplication::activeWindow(), emptyRefusal);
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
