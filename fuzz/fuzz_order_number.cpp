// A stored order reads the same as a reference reading: blanks around it, then an optional sign,
// digits with an optional fraction (or a fraction alone), an optional exponent. Anything else, the
// empty text included, is no number; a value out of range is still a number. The draw's fast path
// for plain digits must agree.
#include "Draw.h"

#include "Error.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

namespace {

void check(bool ok, const char* what, const QString& text)
{
    if (!ok) {
        std::fprintf(stderr, "property failed: %s for '%s'\n", what, text.toUtf8().constData());
        std::abort();
    }
}

std::optional<double> reference(const QString& text)
{
    const QString t = text.trimmed();
    static const std::regex number(R"(^[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?$)");
    const std::string s = t.toStdString();
    if (!std::regex_match(s, number))
        return std::nullopt;
    // Out of range is still a number: an infinity, or (nearly) zero.
    return std::strtod(s.c_str(), nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const chouhao::Result<std::optional<double>> read = chouhao::draw::orderNumber(text);
    const std::optional<double> ours = read.value_or(std::nullopt);
    const std::optional<double> ref = reference(text);
    check(read.ok() == ref.has_value(), "number or not, as the reference", text);
    // Below 1e-300 only "not a whole number" matters; readers may round such values differently.
    if (ref)
        check(ours && (*ours == *ref || (std::fabs(*ours) < 1e-300 && std::fabs(*ref) < 1e-300)),
              "same value as the reference", text);
    check(chouhao::draw::orderNumber(std::nullopt) == std::optional<double>(), "a null is no number", text);
    return 0;
}
