// Draws the three tray icons into resources/icons/ (run by hand after changing a design):
//   ov_draw_icons DIR
// idle: a blue disc with a white arrow into a tray; running: the same in orange with a
// circling arrow; deactivated: grey with a pause sign.
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>
#include <iostream>

namespace {

constexpr int kSize = 64;

void Disc(QPainter& p, const QColor& color) {
    p.setPen(QPen(color.darker(140), 3));
    p.setBrush(color);
    p.drawEllipse(QRectF(3, 3, kSize - 6, kSize - 6));
}

void ImportArrow(QPainter& p) {
    p.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(32, 14), QPointF(32, 38));
    p.drawPolyline(QPolygonF({QPointF(22, 29), QPointF(32, 39), QPointF(42, 29)}));
    p.drawPolyline(QPolygonF({QPointF(18, 40), QPointF(18, 48), QPointF(46, 48), QPointF(46, 40)}));
}

void Circling(QPainter& p) {
    p.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    constexpr double kRadius = 15;
    p.drawArc(QRectF(32 - kRadius, 32 - kRadius, 2 * kRadius, 2 * kRadius), 90 * 16, 270 * 16);
    // An arrow head at the end of the arc (0 degrees), pointing on counter-clockwise.
    const QPointF end(32 + kRadius, 32);
    const QPointF along(0, -1);  // the direction of travel there (screen y grows downwards)
    const QPointF across(1, 0);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygonF({end + 9 * along, end - 8 * across, end + 8 * across}));
}

void Pause(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(21, 18, 8, 28), 2, 2);
    p.drawRoundedRect(QRectF(35, 18, 8, 28), 2, 2);
}

bool Save(const QString& file, const std::function<void(QPainter&)>& draw) {
    QPixmap pm(kSize, kSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    p.end();
    return pm.save(file, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::cerr << "usage: ov_draw_icons DIR\n";
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const bool ok = Save(dir + "/idle.png",
                         [](QPainter& p) {
                             Disc(p, QColor(0x1f, 0x6f, 0xb5));
                             ImportArrow(p);
                         }) &&
                    Save(dir + "/running.png",
                         [](QPainter& p) {
                             Disc(p, QColor(0xe0, 0x8a, 0x10));
                             Circling(p);
                         }) &&
                    Save(dir + "/deactivated.png", [](QPainter& p) {
                        Disc(p, QColor(0x8a, 0x8a, 0x8a));
                        Pause(p);
                    });
    return ok ? 0 : 1;
}
