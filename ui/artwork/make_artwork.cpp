// Draws the window's pictures when the project is built: the banner across the
// top of the main window (448 x 146, 24 bits a pixel) and the application icon
// (32 x 32 and 16 x 16, 16 colours), as PNG files in the directory given. With
// --icons, the same icon at each size given (icon_N.png), for the desktop's
// icon theme.
//
// Everything is drawn from shapes, the lettering included, so that the pictures
// come out the same whatever fonts the build machine has.
//
//   make_artwork OUTPUT_DIR
//   make_artwork --icons OUTPUT_DIR SIZE...
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRadialGradient>
#include <QString>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The window's own colours.
const QColor kDeepBlue(4, 97, 149);     // the window's text
const QColor kNightBlue(2, 60, 92);
const QColor kInk(17, 62, 87);          // a button's text
const QColor kCyan(43, 200, 213);       // a lit button
const QColor kSky(150, 206, 235);       // an idle button
const QColor kSteel(89, 148, 178);      // a button's border
const QColor kMist(203, 215, 221);      // the window's background
const QColor kHaze(236, 243, 246);

// --- Lettering: strokes on a grid 4 units wide and 6 units tall. ---

QPainterPath Letter(char letter) {
  QPainterPath path;
  auto line = [&path](std::initializer_list<QPointF> points) {
    auto it = points.begin();
    path.moveTo(*it);
    for (++it; it != points.end(); ++it) path.lineTo(*it);
  };
  switch (letter) {
    case 'T':
      line({{0, 0}, {4, 0}});
      line({{2, 0}, {2, 6}});
      break;
    case 'O':
      path.addRoundedRect(QRectF(0, 0, 4, 6), 1.8, 1.8);
      break;
    case 'L':
      line({{0, 0}, {0, 6}, {4, 6}});
      break;
    case 'V':
      line({{0, 0}, {2, 6}, {4, 0}});
      break;
    case 'A':
      line({{0, 6}, {2, 0}, {4, 6}});
      line({{0.75, 3.9}, {3.25, 3.9}});
      break;
    case 'R':
      line({{0, 6}, {0, 0}, {2.6, 0}});
      path.cubicTo(QPointF(4.1, 0), QPointF(4.1, 3), QPointF(2.6, 3));
      path.lineTo(0, 3);
      line({{2.1, 3}, {4, 6}});
      break;
    case 'I':
      line({{2, 0}, {2, 6}});
      line({{1, 0}, {3, 0}});
      line({{1, 6}, {3, 6}});
      break;
    case 'N':
      line({{0, 6}, {0, 0}, {4, 6}, {4, 0}});
      break;
    default:
      break;
  }
  return path;
}

void DrawWordmark(QPainter& painter, const QString& word, QPointF origin, double letter_width, double letter_height,
                  double gap, const QPen& pen) {
  const QTransform scale = QTransform::fromScale(letter_width / 4.0, letter_height / 6.0);
  QPointF at = origin;
  for (const QChar c : word) {
    const QPainterPath letter = scale.map(Letter(c.toLatin1())).translated(at);
    painter.strokePath(letter, pen);
    at.rx() += letter_width + gap;
  }
}

// The device: a detector body with its screen, a camera on the screen, and the
// signal it listens for.
void DrawDevice(QPainter& painter) {
  // Signal arcs above the device's right shoulder.
  QPen arc_pen(kCyan, 5, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(arc_pen);
  painter.setBrush(Qt::NoBrush);
  const QPointF source(112, 46);
  for (const double radius : {14.0, 26.0, 38.0}) {
    painter.drawArc(QRectF(source.x() - radius, source.y() - radius, 2 * radius, 2 * radius), 10 * 16, 70 * 16);
  }

  // Body, with a darker rim.
  painter.setPen(QPen(kNightBlue, 2));
  painter.setBrush(kDeepBlue);
  painter.drawRoundedRect(QRectF(20, 52, 104, 64), 12, 12);
  // Screen.
  painter.setPen(Qt::NoPen);
  QLinearGradient screen(QPointF(0, 62), QPointF(0, 104));
  screen.setColorAt(0, kSky);
  screen.setColorAt(1, kCyan);
  painter.setBrush(screen);
  painter.drawRoundedRect(QRectF(32, 62, 58, 42), 6, 6);
  // A speed camera on the screen: box, lens, post.
  painter.setBrush(kInk);
  painter.drawRoundedRect(QRectF(48, 72, 22, 14), 3, 3);
  painter.drawRect(QRectF(57, 86, 4, 10));
  painter.setBrush(Qt::white);
  painter.drawEllipse(QPointF(55, 79), 4, 4);
  painter.setBrush(kInk);
  painter.drawEllipse(QPointF(55, 79), 2, 2);
  painter.setBrush(QColor(240, 90, 70));
  painter.drawEllipse(QPointF(66, 76), 1.6, 1.6);
  // Buttons beside the screen.
  painter.setBrush(kSky);
  for (const double y : {68.0, 82.0, 96.0}) painter.drawEllipse(QPointF(106, y), 5, 5);
}

// A row of blocks filling up, as a flash write does.
void DrawProgress(QPainter& painter, QPointF origin, int blocks, int filled) {
  painter.setPen(QPen(kSteel, 1));
  for (int i = 0; i < blocks; ++i) {
    painter.setBrush(i < filled ? kCyan : kSky);
    painter.drawRoundedRect(QRectF(origin.x() + i * 19.0, origin.y(), 14, 9), 2.5, 2.5);
  }
}

QImage Banner() {
  QImage image(448, 146, QImage::Format_RGB888);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // The window's background, lit behind the picture and fading back to the
  // background colour before the right edge: the window is wider than the
  // banner with most fonts, and no seam may show there.
  painter.fillRect(image.rect(), kMist);
  QRadialGradient glow(QPointF(220, 64), 224);
  glow.setColorAt(0, kHaze);
  glow.setColorAt(0.6, kHaze);
  glow.setColorAt(1, kMist);
  painter.fillRect(image.rect(), glow);
  // A road running off towards the horizon below the lettering.
  QPainterPath road;
  road.moveTo(176, 146);
  road.lineTo(300, 120);
  road.lineTo(316, 120);
  road.lineTo(420, 146);
  road.closeSubpath();
  painter.fillPath(road, QColor(189, 204, 212));
  painter.setPen(QPen(Qt::white, 2, Qt::DashLine));
  painter.drawLine(QPointF(308, 121), QPointF(322, 146));

  DrawDevice(painter);
  DrawWordmark(painter, QStringLiteral("TOLVARIN"), QPointF(160, 34), 24, 42, 9.5,
               QPen(kDeepBlue, 6.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  DrawProgress(painter, QPointF(161, 92), 14, 9);
  QLinearGradient rule(QPointF(360, 0), QPointF(448, 0));
  rule.setColorAt(0, kSteel);
  rule.setColorAt(1, kMist);
  painter.setPen(QPen(QBrush(rule), 2));
  painter.drawLine(QPointF(0, 145), QPointF(448, 145));
  return image;
}

// --- The icon: a location pin with its signal, in 16 colours. ---

const QList<QRgb> kIconColours{
    qRgba(0, 0, 0, 0), qRgb(0, 0, 0),       qRgb(255, 255, 255), kDeepBlue.rgb(),
    kNightBlue.rgb(),  kInk.rgb(),          kCyan.rgb(),         kSky.rgb(),
    kSteel.rgb(),      kMist.rgb(),         kHaze.rgb(),         qRgb(240, 90, 70),
    qRgb(128, 128, 128), qRgb(192, 192, 192), qRgb(0, 128, 128), qRgb(255, 255, 0),
};

QImage Icon(int size) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  // Hard edges only: every pixel is one of the 16 colours.
  painter.setRenderHint(QPainter::Antialiasing, false);
  const double s = size / 32.0;
  // Lines as wide as at 32 x 32, scaled up in whole pixels for the larger sizes.
  const double line = std::max(1.0, std::floor(s));
  painter.setPen(QPen(kNightBlue, line));
  painter.setBrush(kDeepBlue);
  painter.drawRoundedRect(QRectF(1 * s, 1 * s, 30 * s - 1, 30 * s - 1), 6 * s, 6 * s);
  // Signal arcs.
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(kCyan, size >= 32 ? 2 * line : 1));
  const QPointF pin(12 * s, 15 * s);
  const QList<double> radii = size >= 32 ? QList<double>{9, 13} : QList<double>{10.5};
  for (const double radius : radii) {
    const double r = radius * s;
    painter.drawArc(QRectF(pin.x() - r, pin.y() - r, 2 * r, 2 * r), 0 * 16, 90 * 16);
  }
  // The pin.
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  QPainterPath body;
  body.addEllipse(pin, 7 * s, 7 * s);
  QPainterPath tip;
  tip.moveTo(pin.x() - 6 * s, pin.y() + 3 * s);
  tip.lineTo(pin.x(), 27 * s);
  tip.lineTo(pin.x() + 6 * s, pin.y() + 3 * s);
  tip.closeSubpath();
  painter.drawPath(body.united(tip));
  painter.setBrush(kDeepBlue);
  painter.drawEllipse(pin, 3 * s, 3 * s);
  painter.end();
  return image.convertToFormat(QImage::Format_Indexed8, kIconColours, Qt::ThresholdDither | Qt::AvoidDither);
}

bool Save(const QImage& image, const QString& path) {
  if (image.save(path, "PNG")) return true;
  std::fprintf(stderr, "make_artwork: cannot write %s\n", qPrintable(path));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && QString::fromLatin1(argv[1]) == QStringLiteral("--icons")) {
    const QString dir = QString::fromLocal8Bit(argv[2]);
    for (int i = 3; i < argc; ++i) {
      bool number = false;
      const int size = QString::fromLatin1(argv[i]).toInt(&number);
      if (!number || size < 16 || size > 1024) {
        std::fprintf(stderr, "make_artwork: not an icon size: %s\n", argv[i]);
        return 2;
      }
      if (!Save(Icon(size), dir + QStringLiteral("/icon_%1.png").arg(size))) return 1;
    }
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_artwork OUTPUT_DIR\n       make_artwork --icons OUTPUT_DIR SIZE...\n");
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  const bool ok = Save(Banner(), dir + "/banner.png") && Save(Icon(32), dir + "/icon_32.png") &&
                  Save(Icon(16), dir + "/icon_16.png");
  return ok ? 0 : 1;
}
