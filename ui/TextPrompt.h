#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace chouhao {

// Asks the operator for one line of text (a void's reason, an older password). Tests install a handler to answer.
class TextPrompt
{
public:
    // Returns the text typed, or nullopt when the operator cancels. With `emptyRefusal`, OK on a text
    // of blanks shows that warning and the dialog stays open with the text as typed.
    using Handler = std::function<std::optional<QString>(const QString& label, const QString& title)>;
    static void setHandler(Handler handler);
    static Handler handler();
    static std::optional<QString> ask(const QString& label, const QString& title,
                                      const QString& emptyRefusal = QString());
    // The same for a password: the field shows only dots, and nothing typed appears in any message.
    static std::optional<QString> askSecret(const QString& label, const QString& title);

private:
    static std::optional<QString> run(const QString& label, const QString& title, const QString& emptyRefusal,
                                      bool secret);
};

} // namespace chouhao
