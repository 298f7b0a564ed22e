/*
 * Paints the emblem with QPainter onto a transparent square pixmap, in a 100-by-100 design space
 * scaled to the requested size. Four such sizes are bundled into the window icon.
 */
#include "Emblem.h"

#include <QPainter>
#include <QPainterPath>

namespace plovantis {

QPixmap DrawEmblem(int size) {
    QPixmap pix(size, size);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size / 100.0;
    p.scale(s, s);
    // The Earth and an orbit.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 90, 170));
    p.drawEllipse(QPointF(50, 62), 26, 26);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(120, 120, 120), 2.5, Qt::DashLine));
    p.drawEllipse(QPointF(50, 58), 44, 30);
    // The satellite: a body with two solar panels.
    p.translate(74, 28);
    p.rotate(-25);
    p.setPen(QPen(QColor(30, 30, 30), 1.5));
    p.setBrush(QColor(220, 180, 60));
    p.drawRect(QRectF(-6, -6, 12, 12));
    p.setBrush(QColor(60, 120, 220));
    p.drawRect(QRectF(-24, -4, 16, 8));
    p.drawRect(QRectF(8, -4, 16, 8));
    return pix;
}

QIcon ProgramIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64}) icon.addPixmap(DrawEmblem(size));
    return icon;
}

}  // namespace plovantis
