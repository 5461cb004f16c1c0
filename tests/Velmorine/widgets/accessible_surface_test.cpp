/*
 * Checks how accessibility settings shape a surface's colours, both as values and as pixels. A
 * table pairs each surface kind and settings combination with the fill and border expected from
 * `surfaceFill` and `surfaceBorder`. It then paints the surface on white and compares sampled
 * pixels with those colours blended over white. A last test changes the settings through a
 * `TextEnvironment` after a `SurfaceFrame` is built and expects a grabbed frame to show the
 * contrast border.
 */
#include "Velmorine/widgets/accessible_surface.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <optional>
#include <string>
#include <string_view>

namespace velmorine::workspace::testing {
namespace {

// A palette whose roles are easy to tell apart.
QPalette distinctPalette() {
  // Each role gets a colour no other role shares, so the expected values in the table below (Base,
  // WindowText, Highlight, Mid) can only come from one role.
  QPalette palette;
  palette.setColor(QPalette::Base, QColor(250, 250, 250));
  palette.setColor(QPalette::WindowText, QColor(0, 0, 100));
  palette.setColor(QPalette::Highlight, QColor(0, 100, 200));
  palette.setColor(QPalette::Mid, QColor(120, 120, 120));
  return palette;
}

// Blends a translucent colour over an opaque one and returns an opaque colour. For example,
// primary (0, 0, 100) at 0.06 over white gives red 0.94 × 255 ≈ 240 and blue (100/255 × 0.06 +
// 0.94) × 255 ≈ 246.
QColor over(const QColor& top, const QColor& bottom) {
  const qreal a = top.alphaF();
  return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a),
                          top.greenF() * a + bottom.greenF() * (1 - a),
                          top.blueF() * a + bottom.blueF() * (1 - a));
}

struct SurfaceCase {
  const char* name;
  widgets::SurfaceKind kind;
  bool bordered;
  widgets::SurfaceSettings settings;
  // Kinds other than neutral expect a translucent fill unless transparency is reduced.
  QColor fill;                   // as the palette gives it, with its opacity
  std::optional<QColor> border;  // none: no border at all
};

class SurfacePixels : public ::testing::TestWithParam<SurfaceCase> {};

TEST_P(SurfacePixels, FillAndBorderFollowKindAndSettings) {
  const auto& c = GetParam();
  const QPalette palette = distinctPalette();
  EXPECT_EQ(widgets::surfaceFill(c.kind, c.settings, palette), c.fill);
  EXPECT_EQ(widgets::surfaceBorder(c.bordered, c.settings, palette), c.border);

  // Painted on white with square corners: the centre shows the fill, the outermost pixels the
  // border (or the fill again when there is none).
  const QColor background(Qt::white);
  // White fill gives translucent fills a known background, so the expected pixel can be computed
  // with `over`.
  QImage image(40, 30, QImage::Format_ARGB32);
  image.fill(background);
  {
    QPainter painter(&image);
    widgets::paintSurface(painter, QRectF(0, 0, 40, 30), c.kind, 0, c.bordered, c.settings,
                          palette);
  }
  const QColor centre = over(c.fill, background);
  const QColor edge = c.border ? over(*c.border, background) : centre;
  // Each channel may differ by one, since painting and `fromRgbF` may round differently.
  auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) <= 1 && std::abs(a.green() - b.green()) <= 1 &&
           std::abs(a.blue() - b.blue()) <= 1;
  };
  EXPECT_TRUE(near(image.pixelColor(20, 15), centre))
      << image.pixelColor(20, 15).name().toStdString();
  // Column 0 and row 29 are the outermost pixels of the 40 by 30 image, where the border stroke
  // lands.
  EXPECT_TRUE(near(image.pixelColor(0, 15), edge)) << image.pixelColor(0, 15).name().toStdString();
  EXPECT_TRUE(near(image.pixelColor(20, 29), edge));
}

QColor alpha(QColor colour, qreal opacity) {
  colour.setAlphaF(opacity);
  return colour;
}

// Flags left out of the designated initializers keep their defaults, so `kDefault` has both off.
const widgets::SurfaceSettings kDefault{};
const widgets::SurfaceSettings kReduce{.reduceTransparency = true};
const widgets::SurfaceSettings kContrast{.increasedContrast = true};
const widgets::SurfaceSettings kBoth{.reduceTransparency = true, .increasedContrast = true};
const QColor kBase(250, 250, 250);
const QColor kPrimary(0, 0, 100);
const QColor kAccent(0, 100, 200);
const QColor kSeparator(120, 120, 120);
// No palette role holds this orange, so the warning fill comes from a fixed colour whatever the
// palette says.
const QColor kOrange(0xff, 0x95, 0x00);

INSTANTIATE_TEST_SUITE_P(
    Kinds, SurfacePixels,
    ::testing::Values(
        SurfaceCase{"neutral", widgets::SurfaceKind::neutral, false, kDefault, kBase, std::nullopt},
        SurfaceCase{"neutralBordered", widgets::SurfaceKind::neutral, true, kDefault, kBase,
                    kSeparator},
        SurfaceCase{"subtle", widgets::SurfaceKind::subtle, false, kDefault, alpha(kPrimary, 0.06),
                    std::nullopt},
        SurfaceCase{"outgoing", widgets::SurfaceKind::outgoing, false, kDefault,
                    alpha(kAccent, 0.14), std::nullopt},
        SurfaceCase{"warning", widgets::SurfaceKind::warning, false, kDefault, alpha(kOrange, 0.12),
                    std::nullopt},
        // Reduced transparency: every kind opaque, with the separator border.
        SurfaceCase{"subtleReduced", widgets::SurfaceKind::subtle, false, kReduce, kBase,
                    kSeparator},
        SurfaceCase{"warningReduced", widgets::SurfaceKind::warning, false, kReduce, kBase,
                    kSeparator},
        // Increased contrast: the kind's fill, a border in the primary colour.
        SurfaceCase{"outgoingContrast", widgets::SurfaceKind::outgoing, false, kContrast,
                    alpha(kAccent, 0.14), kPrimary},
        SurfaceCase{"warningBorderedContrast", widgets::SurfaceKind::warning, true, kContrast,
                    alpha(kOrange, 0.12), kPrimary},
        SurfaceCase{"subtleBoth", widgets::SurfaceKind::subtle, false, kBoth, kBase, kPrimary}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(SurfaceFrameTest, RepaintsWhenTheSettingsChange) {
  // Static, so the capture-less lambdas can return a reference to it that outlives the constructor
  // call.
  static const std::string language = "en";
  widgets::TextEnvironment environment(
      []() -> const std::string& { return language; },
      [](std::string_view, std::string_view) -> const std::string& { return language; });
  widgets::SurfaceFrame frame(environment, widgets::SurfaceKind::subtle, 0, false);
  frame.resize(30, 20);
  // Pixel (0, 10) lies on the left edge, where a border would be drawn.
  const QColor before = frame.grab().toImage().pixelColor(0, 10);
  environment.setSurfaceSettings({.reduceTransparency = false, .increasedContrast = true});
  const QColor after = frame.grab().toImage().pixelColor(0, 10);
  EXPECT_NE(before, after);
  // With increased contrast, the edge shows the frame's own WindowText over its Window colour.
  EXPECT_EQ(after, over(frame.palette().color(QPalette::WindowText),
                        frame.palette().color(QPalette::Window)));
}

}  // namespace
}  // namespace velmorine::workspace::testing
