// Draws the skin's images into a folder at build time, so that every picture
// the layouts name is our own and none is kept as a binary in the tree.
//
//   velmora_draw_skin_images OUT_DIR
//
// Writes OUT_DIR/<layout image path> for each image; exits non-zero when one
// cannot be written.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

// Shared colours. kGlyph strokes the title-bar glyphs. kBlue fills checked boxes, the icon's
// gradient and one code picture. kGreen colours the buttons, the ok icon and the other code
// picture.
const QColor kGlyph(0xEE, 0xEE, 0xEE);
const QColor kBlue(0x36, 0x7F, 0xE0);
const QColor kGreen(0x37, 0xBA, 0x0C);

// Set by main before any drawing. Save writes every image beneath it.
QString out_dir;
// Cleared by any failed save and never set back, so a single failure makes main exit with 1.
bool ok = true;

void Save(const QString& name, const QImage& image) {
  QString path = out_dir + "/" + name;
  // Creates the parent folders first, for example OUT_DIR/SysBtn for "SysBtn/btn_min_nor.png". A
  // PNG that cannot be written is reported, and drawing goes on.
  QDir().mkpath(QFileInfo(path).path());
  if (!image.save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    ok = false;
  }
}

QImage Draw(QSize size, const std::function<void(QPainter&)>& paint) {
  // Each picture starts fully transparent, so anything the callback leaves unpainted stays
  // see-through.
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  paint(painter);
  return image;
}

// A title-bar button, 28 x 30: a state background and a glyph.
void SystemButton(const QString& name, const std::function<void(QPainter&)>& glyph) {
  struct State {
    const char* suffix;
    QColor back;
  };
  // Only the close button gets red hover and press backgrounds. The other buttons lighten with
  // translucent white or darken with translucent black.
  const bool close = name == "close";
  const State states[] = {
      {"nor", Qt::transparent},
      {"hot", close ? QColor(0xE8, 0x3A, 0x3A) : QColor(255, 255, 255, 50)},
      {"down", close ? QColor(0xC0, 0x26, 0x26) : QColor(0, 0, 0, 50)},
  };
  for (const State& state : states) {
    // Writes three files per button, such as SysBtn/btn_close_hot.png, and every state shares the
    // same glyph stroke.
    Save(QString("SysBtn/btn_%1_%2.png").arg(name, state.suffix), Draw({28, 30}, [&](QPainter& p) {
           p.fillRect(0, 0, 28, 30, state.back);
           p.setPen(QPen(kGlyph, 1.6));
           p.setBrush(Qt::NoBrush);
           glyph(p);
         }));
  }
}

void SystemButtons() {
  // Coordinates ending in .5 put thin strokes on pixel centres. The restore glyph draws a front
  // square plus the visible edges of a second square behind it.
  SystemButton("min", [](QPainter& p) { p.drawLine(QPointF(9, 15.5), QPointF(19, 15.5)); });
  SystemButton("max", [](QPainter& p) { p.drawRect(QRectF(9.5, 10.5, 9, 9)); });
  SystemButton("restore", [](QPainter& p) {
    p.drawRect(QRectF(8.5, 12.5, 8, 8));
    p.drawPolyline(QPolygonF({{11.5, 12.5}, {11.5, 9.5}, {19.5, 9.5}, {19.5, 17.5}, {16.5, 17.5}}));
  });
  SystemButton("close", [](QPainter& p) {
    p.drawLine(QPointF(9.5, 10.5), QPointF(18.5, 19.5));
    p.drawLine(QPointF(18.5, 10.5), QPointF(9.5, 19.5));
  });
  SystemButton("more", [](QPainter& p) {
    for (double y : {10.5, 15.0, 19.5}) p.drawLine(QPointF(9, y), QPointF(19, y));
  });
}

void CheckBoxes() {
  auto box = [](bool checked) {
    return Draw({16, 16}, [&](QPainter& p) {
      // The 0.5 offset keeps the one-pixel border on whole pixels inside the 16 x 16 image.
      p.setPen(QPen(checked ? kBlue : QColor(0x99, 0x99, 0x99), 1));
      p.setBrush(checked ? kBlue : Qt::white);
      p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 2, 2);
      if (checked) {
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({{3.5, 8}, {6.5, 11}, {12.5, 4.5}}));
      }
    });
  };
  Save("CheckBox/checkbox.png", box(false));
  Save("CheckBox/checkbox_checked.png", box(true));
}

void Buttons() {
  // Fills a 60 x 30 rounded rectangle with a vertical gradient from the top colour to the bottom
  // colour.
  auto button = [](QColor top, QColor bottom) {
    return Draw({60, 30}, [&](QPainter& p) {
      QLinearGradient fill(0, 0, 0, 30);
      fill.setColorAt(0, top);
      fill.setColorAt(1, bottom);
      p.setPen(Qt::NoPen);
      p.setBrush(fill);
      p.drawRoundedRect(QRectF(0, 0, 60, 30), 3, 3);
    });
  };
  // lighter(108) gives a colour 8 percent lighter. The hot state is lighter at both ends than the
  // normal one, and the disabled state swaps the green for greys.
  Save("Button/btn_normal.png", button(kGreen.lighter(108), kGreen));
  Save("Button/btn_hot.png", button(kGreen.lighter(125), kGreen.lighter(112)));
  Save("Button/btn_disabled.png", button(QColor(0xC8, 0xC8, 0xC8), QColor(0xB8, 0xB8, 0xB8)));
}

void Icons() {
  Save("System/info.png", Draw({24, 24}, [](QPainter& p) {
         p.setPen(Qt::NoPen);
         p.setBrush(QColor(0xF0, 0x9A, 0x1E));
         p.drawEllipse(QRectF(1, 1, 22, 22));
         p.setBrush(Qt::white);
         p.drawEllipse(QRectF(10.5, 5, 3, 3));
         p.drawRoundedRect(QRectF(10.5, 9.5, 3, 9.5), 1, 1);
       }));
  Save("System/ok.png", Draw({16, 16}, [](QPainter& p) {
         p.setPen(Qt::NoPen);
         p.setBrush(kGreen);
         p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
         p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
         p.drawPolyline(QPolygonF({{4, 8.5}, {7, 11}, {12, 5}}));
       }));
  Save("System/loading.png", Draw({32, 32}, [](QPainter& p) {
         // Draws twelve spokes 30 degrees apart, each rotated about the centre (16, 16) and drawn
         // from 14 to 6 pixels above it. Alpha rises by 18 per spoke, from 40 for the first to 238
         // for the last, which gives a fading trail.
         for (int i = 0; i < 12; ++i) {
           p.save();
           p.translate(16, 16);
           p.rotate(i * 30);
           p.setPen(Qt::NoPen);
           p.setBrush(QColor(0x36, 0x7F, 0xE0, 40 + i * 18));
           p.drawRoundedRect(QRectF(-1.5, -14, 3, 8), 1.5, 1.5);
           p.restore();
         }
       }));
  // The program icon: a white check mark on the title bar's blue.
  Save("icon.png", Draw({64, 64}, [](QPainter& p) {
         QLinearGradient fill(0, 0, 0, 64);
         fill.setColorAt(0, QColor(0x41, 0x91, 0xC1));
         fill.setColorAt(1, kBlue);
         p.setPen(Qt::NoPen);
         p.setBrush(fill);
         p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
         p.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
         p.drawPolyline(QPolygonF({{16, 20}, {32, 46}, {48, 20}}));
         p.setPen(QPen(QColor(0xFF, 0xD2, 0x4A), 4, Qt::SolidLine, Qt::RoundCap));
         p.drawLine(QPointF(24, 52), QPointF(40, 52));
       }));
}

// A square code picture: three finder marks and modules from a fixed
// pseudo-random sequence, so each picture looks like a code and stays the
// same from build to build.
QImage CodePicture(uint32_t seed, QColor mark) {
  // 25 modules of 8 pixels, plus 2 quiet modules on each side, give a square of (25 + 4) * 8 = 232
  // pixels.
  const int modules = 25, cell = 8, quiet = 2, size = (modules + 2 * quiet) * cell;
  return Draw({size, size}, [&](QPainter& p) {
    // Antialiasing is off so module edges stay sharp on the 8-pixel grid.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(0, 0, size, size, Qt::white);
    auto in_finder = [&](int x, int y) {
      // Covers each 7-module finder mark plus a one-module white gap. Random modules are left out
      // of these 8 x 8 corners.
      return (x < 8 && y < 8) || (x >= modules - 8 && y < 8) || (x < 8 && y >= modules - 8);
    };
    uint32_t state = seed;
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    for (int y = 0; y < modules; ++y) {
      for (int x = 0; x < modules; ++x) {
        // The state advances for every module, finder cells included, so the pattern depends only
        // on the seed. Bit 16 decides instead of bit 0, because bit 0 simply alternates from step
        // to step with these odd constants.
        state = state * 1664525u + 1013904223u;
        if (in_finder(x, y) || (state >> 16) % 2 == 0) continue;
        p.drawRect((x + quiet) * cell, (y + quiet) * cell, cell, cell);
      }
    }
    // Each finder mark is a black 7 x 7 square, a white 5 x 5 ring inside it, and a 3 x 3 centre
    // in the given colour.
    for (QPoint corner : {QPoint(0, 0), QPoint(modules - 7, 0), QPoint(0, modules - 7)}) {
      QRect outer((corner.x() + quiet) * cell, (corner.y() + quiet) * cell, 7 * cell, 7 * cell);
      p.setBrush(Qt::black);
      p.drawRect(outer);
      p.setBrush(Qt::white);
      p.drawRect(outer.adjusted(cell, cell, -cell, -cell));
      p.setBrush(mark);
      p.drawRect(outer.adjusted(2 * cell, 2 * cell, -2 * cell, -2 * cell));
    }
  });
}

void Shadow() {
  // 6 pixels of shadow around a 20 x 20 middle; the frame draws its corners
  // (8 pixels) as they are and stretches the edges.
  const int s = 6, size = 2 * s + 20;
  // Uses straight (not premultiplied) alpha, which matches the qRgba values written below.
  QImage image(size, size, QImage::Format_ARGB32);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // dx and dy measure how far a pixel lies outside the 20 x 20 middle, which spans 6 to 25 in
      // the 32-pixel image.
      int dx = std::max({s - x, x - (size - 1 - s), 0});
      int dy = std::max({s - y, y - (size - 1 - s), 0});
      double d = std::sqrt(double(dx * dx + dy * dy));
      // Alpha falls off with the square of the distance: 70 at d = 0, 48 at d = 1, 17 at d = 3 and
      // 0 from d = 6. The far corners, at about 8.5, are therefore clear.
      double alpha = d >= s ? 0 : 70.0 * (1 - d / s) * (1 - d / s);
      if (dx == 0 && dy == 0) alpha = 0;  // the window covers the middle
      image.setPixel(x, y, qRgba(0, 0, 0, int(alpha)));
    }
  }
  Save("main/shadow.png", image);
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  // The exit code is 2 for wrong usage, 1 when any image failed, and 0 otherwise.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  out_dir = QString::fromLocal8Bit(argv[1]);
  SystemButtons();
  CheckBoxes();
  Buttons();
  Icons();
  // Both code pictures use fixed seeds, so they come out the same on every build.
  Save("Other/boss.png", CodePicture(20261, kBlue));
  Save("Other/partner.png", CodePicture(77017, kGreen));
  Shadow();
  return ok ? 0 : 1;
}
