#include "OrderNumber.h"

namespace chouhao {

namespace {

bool isBlank(QChar c)
{
    return c.isSpace();
}

// Most stored orders are plain digits; reading them directly keeps a draw in a large group cheap.
std::optional<double> digitsOfText(const QString& text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    if (begin == end || end - begin > 9)
        return std::nullopt;
    int value = 0;
    for (qsizetype i = begin; i < end; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// A decimal number in the C format: optional sign, digits with an optional fraction (or a fraction
// alone), optional exponent.
bool isDecimalNumber(QStringView t)
{
    qsizetype i = 0;
    const auto digits = [&] {
        const qsizetype from = i;
        while (i < t.size() && t[i] >= u'0' && t[i] <= u'9')
            ++i;
        return i - from;
    };
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-'))
        ++i;
    qsizetype mantissa = digits();
    if (i < t.size() && t[i] == u'.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (i < t.size() && (t[i] == u'e' || t[i] == u'E')) {
        ++i;
        if (i < t.size() && (t[i] == u'+' || t[i] == u'-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    return i == t.size();
}

} // namespace

std::optional<int> plainDigits(std::string_view stored)
{
    if (stored.empty() || stored.size() > 9)
        return std::nullopt;
    int value = 0;
    for (const char c : stored) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

Result<std::optional<double>> orderNumber(const Value& stored)
{
    if (!stored)
        return std::optional<double>();
    if (const auto digits = digitsOfText(*stored))
        return digits;
    const QString text = stored->trimmed();
    if (!isDecimalNumber(text))
        return fail(Fault::Refused, QStringLiteral("“%1”不是有效的数字").arg(*stored));
    // Out of range, toDouble gives an infinity or zero: still a number, and equal to no candidate.
    return std::optional(text.toDouble());
}

} // namespace chouhao
