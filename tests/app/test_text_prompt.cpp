// The one-line prompt on the real dialog: a password is typed behind dots and comes back whole.
#include "TestSupport.h"

#include "TextPrompt.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>

using namespace chouhao;
using namespace chouhao::test;

TEST(TextPrompt, SecretFieldShowsDotsAndPlainFieldShowsText)
{
    const struct
    {
        bool secret;
        QLineEdit::EchoMode echo;
    } cases[] = { { true, QLineEdit::Password }, { false, QLineEdit::Normal } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secret ? "secret" : "plain");
        // NoEcho is neither of the expected modes, so a dialog without a line edit fails the
        // comparison at the end.
        QLineEdit::EchoMode seen = QLineEdit::NoEcho;
        bool answered = false;
        // Queued before the prompt is opened, because the call below blocks until the dialog
        // closes; the timer then fires inside the dialog's own event loop.
        QTimer::singleShot(0, [&] {
            EXPECT_TRUE(waitFor([] { return qobject_cast<QInputDialog*>(QApplication::activeModalWidget()); }));
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            EXPECT_EQ(dialog->objectName(), QStringLiteral("textPrompt"));
            auto* field = dialog->findChild<QLineEdit*>();
            if (field) {
                seen = field->echoMode();
                field->setText(QStringLiteral("旧密码538"));
            }
            // Set only once the dialog was found, which tells a prompt that was answered here from
            // one that came back by itself.
            answered = true;
            dialog->accept();
        });
        const std::optional<QString> typed = c.secret
            ? TextPrompt::askSecret(QStringLiteral("请输入备份时的数据库密码："), QStringLiteral("恢复备份"))
            : TextPrompt::ask(QStringLiteral("作废原因："), QStringLiteral("作废"));
        EXPECT_TRUE(answered);
        EXPECT_EQ(seen, c.echo);
        // Chinese characters and digits must come back unchanged whether or not the field hid
        // them.
        EXPECT_EQ(typed, std::optional<QString>(QStringLiteral("旧密码538")));
    }
}
