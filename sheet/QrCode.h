#pragma once

#include <QByteArray>

#include <vector>

class QPainter;
class QRectF;

namespace chouhao::sheet {

// The modules of a QR code, row by row, made by libqrencode (error correction M, 8-bit mode).
struct QrCode
{
    int size = 0; // modules per side; 0 when the text could not be encoded
    std::vector<bool> dark;

    bool isNull() const { return size == 0; }
    bool at(int x, int y) const { return dark[std::size_t(y) * std::size_t(size) + std::size_t(x)]; }
};

QrCode encodeQr(const QByteArray& text);

// Paints the code black on white into `square`, with the four-module quiet zone scanners need.
void paintQr(QPainter& painter, const QRectF& square, const QrCode& code);

} // namespace chouhao::sheet
