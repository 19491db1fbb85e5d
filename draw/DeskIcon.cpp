#include "DeskIcon.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

namespace chouhao {

QPixmap deskIcon()
{
    // A red lot ball with a white number slip, painted here so the program carries no picture files.
    QPixmap pixmap(33, 33);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);

    QRadialGradient ball(QPointF(12, 11), 20);
    ball.setColorAt(0, QColor(255, 120, 110));
    ball.setColorAt(1, QColor(190, 20, 20));
    p.setPen(QPen(QColor(140, 10, 10), 1));
    p.setBrush(ball);
    p.drawEllipse(QRectF(1.5, 1.5, 30, 30));

    p.setPen(QPen(QColor(120, 120, 120), 0.8));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(9.5, 10.5, 14, 12), 2, 2);

    QPainterPath one;
    one.moveTo(14.5, 14.5);
    one.lineTo(17, 12.5);
    one.lineTo(17, 20.5);
    p.setPen(QPen(QColor(200, 0, 0), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(one);
    return pixmap;
}

} // namespace chouhao
