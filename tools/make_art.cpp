// Paints the program's background picture (bg.jpg): a calm gradient with soft circles, our own.
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <cstdio>

int main(int argc, char** argv)
{
    // Exit code 2 means wrong usage; a picture that cannot be written gives 1.
    if (argc < 2) {
        std::fputs("usage: make_art OUT.jpg\n", stderr);
        return 2;
    }
    QImage image(1280, 720, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Runs from corner to corner, dark at the top left and light at the bottom right.
    QLinearGradient sky(0, 0, 1280, 720);
    sky.setColorAt(0, QColor(18, 52, 96));
    sky.setColorAt(0.55, QColor(40, 104, 160));
    sky.setColorAt(1, QColor(214, 232, 246));
    p.fillRect(image.rect(), sky);
    const struct
    {
        int x, y, r, alpha;
    } circles[] = { { 180, 140, 220, 50 },
                    { 1040, 180, 300, 40 },
                    { 640, 620, 360, 35 },
                    { 980, 560, 160, 60 },
                    { 300, 560, 120, 55 } };
    for (const auto& c : circles) {
        QRadialGradient glow(c.x, c.y, c.r);
        glow.setColorAt(0, QColor(255, 255, 255, c.alpha));
        // Same white with alpha 0 at the full radius, so each circle fades out without a visible
        // rim.
        glow.setColorAt(1, QColor(255, 255, 255, 0));
        p.setBrush(glow);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPoint(c.x, c.y), c.r, c.r);
    }
    // A row of numbered lots across the lower third.
    for (int i = 0; i < 9; ++i) {
        // Lots are 70 wide at a step of 115, leaving gaps of 45; the last one, i = 8, spans x 1060
        // to 1130. Odd ones sit 24 lower.
        const QRectF lot(140 + i * 115, 420 + (i % 2) * 24, 70, 110);
        p.setBrush(QColor(255, 255, 255, 38));
        p.setPen(QPen(QColor(255, 255, 255, 90), 2));
        p.drawRoundedRect(lot, 10, 10);
    }
    // The painter must let go of the image before it is saved.
    p.end();
    return image.save(QString::fromLocal8Bit(argv[1]), "JPG", 90) ? 0 : 1;
}
