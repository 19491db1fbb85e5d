/*
 * Asks for a line of text through a modal dialog, or through an installed handler that takes its
 * place. ask and askSecret both go through run, which returns the text as typed or nullopt on
 * cancel.
 */
#include "TextPrompt.h"

#include "MessageService.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>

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
        // Trimming serves the test alone; accepted text keeps its outer blanks.
        if (result == QDialog::Accepted && !m_refusal.isEmpty() && textValue().trimmed().isEmpty()) {
            MessageService::warning(m_refusal, windowTitle());
            // Leaving without calling the base done() keeps exec() running and the dialog open.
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
    return run(label, title, emptyRefusal, false);
}

std::optional<QString> TextPrompt::askSecret(const QString& label, const QString& title)
{
    return run(label, title, QString(), true);
}

std::optional<QString> TextPrompt::run(const QString& label, const QString& title, const QString& emptyRefusal,
                                       bool secret)
{
    // The handler receives just the label and title, so the blank check in the dialog does not
    // apply to its answers.
    if (current())
        return current()(label, title);
    RequiredTextDialog dialog(QApplication::activeWindow(), emptyRefusal);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setOkButtonText(QStringLiteral("确定"));
    dialog.setCancelButtonText(QStringLiteral("取消"));
    if (secret)
        dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

} // namespace chouhao
