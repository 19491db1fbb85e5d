#pragma once

#include "Result.h"

#include <QString>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace chouhao {

// Every message box of the program goes through here. A box is always topmost, modal to the whole
// program, and has OK only, except the Yes/No confirmations. The draw's confirmation may also hold a
// one-line field.
class MessageService
{
public:
    enum class Icon { None, Information, Warning, Error, Question };
    enum class Buttons { Ok, YesNo };
    enum class Answer { Ok, Yes, No, Cancel };

    struct Box
    {
        QString text; // exactly as the program words it, "\r\n" included
        QString title;
        Icon icon = Icon::None;
        Buttons buttons = Buttons::Ok;
        int defaultButton = 1; // 1 or 2, counted as the buttons stand
        // Non-empty: a one-line field with this label stands between the text and the buttons, and
        // `field` holds what it says when the box closes.
        QString fieldLabel {};
        QString field {};
    };

    // Receives every box instead of the screen; tests install one to answer and record (and to fill
    // in a box's field). Returns the handler it replaces, so a test's script can put it back when it ends.
    using Handler = std::function<Answer(Box&)>;
    static Handler setHandler(Handler handler);

    static Answer show(const Box& box);
    static void information(const QString& text, const QString& title, int defaultButton = 1);
    static void warning(const QString& text, const QString& title, int defaultButton = 1);
    static void error(const QString& text, const QString& title, int defaultButton = 1);
    // Yes/No with No as the default button; true only for Yes.
    static bool confirm(const QString& text, const QString& title);
    // The same box with an empty field labelled `fieldLabel` under the text: what the field holds
    // on Yes, nullopt on No.
    static std::optional<QString> confirmWithField(const QString& text, const QString& title,
                                                   const QString& fieldLabel);

    // "数据库查询失败，原因如下：\r\n" + the engine's text, title "错误".
    static QString queryFailureText(const QString& engineError);
    static void queryFailure(const QString& engineError);
    // A failed step on the store in the words of its kind (describe()), title "错误".
    static void storeFailure(const Failure& failure);
};

// The general error report: an error that no handler caught, shown with its own text.
QString generalErrorText(const QString& errorText);
void reportGeneralError(const QString& errorText);

} // namespace chouhao
