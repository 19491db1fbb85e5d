#include "QrCode.h"

#include <QPainter>
#include <QRectF>

#include <qrencode.h>

#include <memory>

namespace chouhao::sheet {

namespace {
constexpr int kQuietZone = 4;

struct QrFree
{
    void operator()(QRcode* code) const { QRcode_free(code); }
};
} // namespace

QrCode encodeQr(const QByteArray& text)
{
    QrCode out;
    // 8-bit mode keeps the text exactly as given (a scanner shows the same letters).
    const std::unique_ptr<QRcode, QrFree> code(
        QRcode_encodeData(int(text.size()), reinterpret_cast<const unsigned char*>(text.constData()), 0, QR_ECLEVEL_M));
    if (!code || code->width <= 0)
        return out;
    out.size = code->width;
    const std::size_t n = std::size_t(out.size) * std::size_t(out.size);
    out.dark.resize(n);
    // Bit 0 of each byte is the module's colour; the other bits describe its role.
    for (std::size_t i = 0; i < n; ++i)
        out.dark[i] = (code->data[i] & 1) != 0;
    return out;
}

void paintQr(QPainter& painter, const QRectF& square, const QrCode& code)
{
    if (code.isNull())
        return;
    const qreal module = square.width() / (code.size + 2 * kQuietZone);
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.fillRect(square, Qt::white);
    painter.setBrush(Qt::black);
    const QPointF origin = square.topLeft() + QPointF(kQuietZone * module, kQuietZone * module);
    for (int y = 0; y < code.size; ++y) {
        // One rectangle for each run of dark modules: fewer, seamless shapes in the PDF.
        int x = 0;
        while (x < code.size) {
            if (!code.at(x, y)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < code.size && code.at(x, y))
                ++x;
            painter.drawRect(
                QRectF(origin.x() + start * module, origin.y() + y * module, (x - start) * module, module));
        }
    }
    painter.restore();
}

} // namespace chouhao::sheet
