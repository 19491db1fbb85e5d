#pragma once

#include <QString>

#include <stdexcept>

namespace chouhao {

// An error that ends a handler and reaches the general error report with its own text.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString& text)
        : std::runtime_error(text.toStdString())
        , m_text(text)
    {
    }
    QString text() const { return m_text; }

private:
    QString m_text;
};

} // namespace chouhao
