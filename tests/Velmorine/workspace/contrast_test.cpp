// Contrast in both appearances, computed from the palettes and from what the views draw: text
// reaches 4.5:1 on the background drawn behind it, icons and the marks of controls 3:1.

#include "Velmorine/widgets/contrast.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <functional>
#include <set>
#include <string>

#include "Velmorine/library/transfer_overview.h"
#include "Velmorine/widgets/accessible_surface.h"
#include "Velmorine/widgets/decorative_symbol.h"
#include "Velmorine/widgets/wrapping_button.h"
#include "Velmorine/workspace/application_appearance.h"
#include "Velmorine/workspace/conversation_header.h"
#include "Velmorine/workspace/conversation_view.h"
#include "Velmorine/workspace/security_inspector.h"
#include "Velmorine/workspace/sidebar_view.h"
#include "Velmorine/workspace/workspace_sheets.h"
#include "tests/Velmorine/workspace/view_fixture.h"

namespace velmorine::workspace::testing {
namespace {

TEST(ContrastRatio, MeasuresAsTheGuidelinesDo) {
  EXPECT_NEAR(widgets::contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
  EXPECT_NEAR(widgets::contrastRatio(Qt::white, Qt::black), 21.0, 1e-9);
  EXPECT_NEAR(widgets::contrastRatio(QColor(0x77, 0x77, 0x77), QColor(0x77, 0x77, 0x77)), 1.0,
              1e-9);
  // The guidelines' own example: #767676 is the lightest grey that reads on white.
  EXPECT_GE(widgets::contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.5);
  EXPECT_LT(widgets::contrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.5);
  // Translucent text is what it shows: black at half strength on white is mid grey.
  EXPECT_NEAR(widgets::contrastRatio(QColor(0, 0, 0, 128), Qt::white),
              widgets::contrastRatio(QColor(0x7f, 0x7f, 0x7f), Qt::white), 0.05);
}

struct MoveCase {
  const char* name;
  QColor colour, background;
  double ratio;
};

class WithContrast : public ::testing::TestWithParam<MoveCase> {};

// The least move that reaches the ratio, away from the background; nothing when it is reached.
TEST_P(WithContrast, ReachesTheRatioWithTheLeastMove) {
  const auto& c = GetParam();
  const QColor moved = widgets::withContrast(c.colour, c.background, c.ratio);
  EXPECT_GE(widgets::contrastRatio(moved, c.background), c.ratio);
  EXPECT_LT(widgets::contrastRatio(moved, c.background), c.ratio + 0.1);
  const bool lighter = widgets::contrastRatio(Qt::white, c.background) >
                       widgets::contrastRatio(Qt::black, c.background);
  if (c.colour.alpha() == 255) {
    EXPECT_EQ(moved.lightnessF() > c.colour.lightnessF(), lighter);
  }
}

TEST(WithContrastAlone, AColourThatReachesTheRatioStaysAsItIs) {
  EXPECT_EQ(widgets::withContrast(QColor(0x76, 0x76, 0x76), Qt::white, 4.5),
            QColor(0x76, 0x76, 0x76));
  EXPECT_EQ(widgets::withContrast(QColor(0, 0, 0, 200), Qt::white, 4.5), QColor(0, 0, 0, 200));
}

INSTANTIATE_TEST_SUITE_P(
    Table, WithContrast,
    ::testing::Values(
        MoveCase{"GreyOnWhite", QColor(0xa0, 0xa0, 0xa0), Qt::white, 4.5},
        MoveCase{"RedOnDarkGrey", QColor(0xc0, 0x1c, 0x28), QColor(0x35, 0x35, 0x39), 4.5},
        MoveCase{"BlueMarkOnDarkGrey", QColor(0x2f, 0x6b, 0xc4), QColor(0x2b, 0x2b, 0x2e), 3.0},
        MoveCase{"HalfBlackOnLightGrey", QColor(0, 0, 0, 128), QColor(0xef, 0xef, 0xef), 4.5}),
    [](const auto& parameter) { return std::string(parameter.param.name); });

struct Pair {
  const char* name;
  std::function<QColor(const QPalette&)> foreground, background;
  double ratio;
};

QColor role(const QPalette& palette, QPalette::ColorRole colourRole) {
  return palette.color(QPalette::Active, colourRole);
}

std::function<QColor(const QPalette&)> of(QPalette::ColorRole colourRole) {
  return [colourRole](const QPalette& palette) { return role(palette, colourRole); };
}

// A surface's fill laid over the window.
std::function<QColor(const QPalette&)> surface(widgets::SurfaceKind kind) {
  return [kind](const QPalette& palette) {
    const QColor fill = widgets::surfaceFill(kind, {}, palette);
    const QColor window = role(palette, QPalette::Window);
    const auto mix = [&](float front, float back) {
      return front * fill.alphaF() + back * (1 - fill.alphaF());
    };
    return QColor::fromRgbF(mix(fill.redF(), window.redF()), mix(fill.greenF(), window.greenF()),
                            mix(fill.blueF(), window.blueF()));
  };
}

const Pair kPairs[] = {
    {"TextOnWindow", of(QPalette::WindowText), of(QPalette::Window), widgets::kTextContrast},
    {"TextInFields", of(QPalette::Text), of(QPalette::Base), widgets::kTextContrast},
    {"ButtonTitles", of(QPalette::ButtonText), of(QPalette::Button), widgets::kTextContrast},
    {"SecondaryTextOnWindow", of(QPalette::PlaceholderText), of(QPalette::Window),
     widgets::kTextContrast},
    {"SecondaryTextOnCards", of(QPalette::PlaceholderText), of(QPalette::Base),
     widgets::kTextContrast},
    {"Links", of(QPalette::Link), of(QPalette::Window), widgets::kTextContrast},
    {"SelectedRows", of(QPalette::HighlightedText), of(QPalette::Highlight),
     widgets::kTextContrast},
    {"OutgoingBubbles", of(QPalette::Text), surface(widgets::SurfaceKind::outgoing),
     widgets::kTextContrast},
    {"WarningBanners", of(QPalette::WindowText), surface(widgets::SurfaceKind::warning),
     widgets::kTextContrast},
    {"SecondaryTextOnWarnings", of(QPalette::PlaceholderText),
     surface(widgets::SurfaceKind::warning), widgets::kTextContrast},
    {"FocusRings",
     [](const QPalette& palette) {
       return widgets::withContrast(role(palette, QPalette::Highlight),
                                    role(palette, QPalette::Window), widgets::kMarkContrast);
     },
     of(QPalette::Window), widgets::kMarkContrast},
};

struct AppearancePalette {
  const char* name;
  std::function<QPalette()> palette;
};

const AppearancePalette kAppearances[] = {{"Light", lightPalette}, {"Dark", darkPalette}};

class PaletteContrast : public ::testing::TestWithParam<std::tuple<AppearancePalette, Pair>> {};

TEST_P(PaletteContrast, Reaches) {
  const auto& [appearance, pair] = GetParam();
  const QPalette palette = appearance.palette();
  EXPECT_GE(widgets::contrastRatio(pair.foreground(palette), pair.background(palette)), pair.ratio)
      << pair.foreground(palette).name().toStdString() << " on "
      << pair.background(palette).name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, PaletteContrast,
                         ::testing::Combine(::testing::ValuesIn(kAppearances),
                                            ::testing::ValuesIn(kPairs)),
                         [](const auto& parameter) {
                           return std::string(std::get<0>(parameter.param).name) +
                                  std::get<1>(parameter.param).name;
                         });

// A desktop theme with grey on grey is mended; one that reads well is left as it is.
TEST(ReadablePalette, MendsOnlyWhatFallsShort) {
  QPalette poor = lightPalette();
  poor.setColor(QPalette::PlaceholderText, QColor(0xc0, 0xc0, 0xc0));
  poor.setColor(QPalette::Highlight, QColor(0x9a, 0xc8, 0xf0));
  const QPalette mended = widgets::readablePalette(poor);
  EXPECT_GE(
      widgets::contrastRatio(mended.color(QPalette::PlaceholderText), mended.color(QPalette::Base)),
      widgets::kTextContrast);
  EXPECT_GE(widgets::contrastRatio(mended.color(QPalette::HighlightedText),
                                   mended.color(QPalette::Highlight)),
            widgets::kTextContrast);
  EXPECT_EQ(mended.color(QPalette::Window), poor.color(QPalette::Window));
  EXPECT_EQ(widgets::readablePalette(lightPalette()), lightPalette());
  EXPECT_EQ(widgets::readablePalette(darkPalette()), darkPalette());
}

// What the views draw, in each appearance.
class DrawnContrast : public ViewFixture, public ::testing::WithParamInterface<AppearancePalette> {
 protected:
  void SetUp() override { QApplication::setPalette(GetParam().palette()); }
  void TearDown() override { QApplication::setPalette(lightPalette()); }
};

// The strongest contrast of any pixel of `image` against its corner, the background.
double strongestAgainstCorner(const QImage& image) {
  const QColor background = image.pixelColor(0, 0);
  double strongest = 1.0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      strongest = std::max(strongest, widgets::contrastRatio(image.pixelColor(x, y), background));
    }
  }
  return strongest;
}

TEST_P(DrawnContrast, TheHeadersIconButtonsStandOut) {
  ConversationHeader header(*environment);
  header.setPeer(peer("p"), false);
  header.resize(600, header.sizeHint().height());
  header.show();
  QCoreApplication::processEvents();
  for (QToolButton* button : {header.inspectorButton(), header.actionsButton()}) {
    EXPECT_GE(strongestAgainstCorner(screenshot(*button)), widgets::kMarkContrast)
        << button->objectName().toStdString();
  }
}

// A symbol drawn as a glyph (the sidebar's "Networking is paused") in the text's colour, not in the
// dark grey of the style's own pixmap.
TEST_P(DrawnContrast, AGlyphSymbolStandsOut) {
  QWidget parent;
  auto* symbol = new widgets::DecorativeSymbol("pause.circle", widgets::TextStyle::body, &parent);
  symbol->setPixelSize(24);
  symbol->resize(24, 24);
  parent.show();
  QCoreApplication::processEvents();
  EXPECT_GE(strongestAgainstCorner(screenshot(*symbol)), widgets::kMarkContrast);
}

// The strongest contrast of the symbol `control` shows against what is drawn under it, by its
// style or by the surfaces under it: `view` is drawn with the symbol and without, the control at
// one size and without its title meanwhile, and the pixels that differ are the symbol's.
double symbolContrast(QWidget& view, QAbstractButton& control,
                      const std::function<void(bool shown)>& showSymbol) {
  const QSize minimum = control.minimumSize();
  const QSize maximum = control.maximumSize();
  const QString title = control.text();
  control.setFixedSize(control.size());
  control.setText(QString());
  const QRect area(control.mapTo(&view, QPoint(0, 0)), control.size());
  QCoreApplication::processEvents();
  const QImage with = screenshot(view);
  showSymbol(false);
  QCoreApplication::processEvents();
  const QImage without = screenshot(view);
  showSymbol(true);
  control.setText(title);
  control.setMinimumSize(minimum);
  control.setMaximumSize(maximum);
  QCoreApplication::processEvents();
  double strongest = 1.0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      strongest = std::max(strongest,
                           widgets::contrastRatio(with.pixelColor(x, y), without.pixelColor(x, y)));
    }
  }
  return strongest;
}

// Shows or hides the icon of `button`.
std::function<void(bool)> iconOf(QAbstractButton* button) {
  return [button, icon = button->icon()](bool shown) { button->setIcon(shown ? icon : QIcon()); };
}

// The symbols of the transfers overview, the conversation's jump button and its composer, on
// what each is drawn on: the chevrons of a row's menu and of its disclosure.
TEST_P(DrawnContrast, EverySymbolStandsOutOnWhatItIsDrawnOn) {
  runtime::RuntimeSnapshot snapshot;
  snapshot.peers = {peer("p")};
  auto ended = transferOf("00000000-0000-4000-8000-000000000001", "p",
                          transfer::TransferState::committed, false, 10);
  ended.name = "photos";
  auto running = transferOf("00000000-0000-4000-8000-000000000002", "p",
                            transfer::TransferState::transferring, true, 20);
  running.name = "notes";
  snapshot.transfers = {ended, running};
  for (int i = 0; i < 40; ++i) {
    snapshot.messages.push_back(message("m" + std::to_string(i), "p", i % 2 == 0, 100.0 + i));
  }
  // Browsing older history shows the jump button.
  snapshot.browsingHistory = {"p"};
  model->apply(snapshot);
  model->setSelectedPeerID("p");

  library::TransferOverview overview(*environment);
  overview.resize(640, 520);
  overview.show();
  ConversationView conversation(*environment, peer("p"));
  conversation.resize(560, 520);
  conversation.show();
  QCoreApplication::processEvents();

  std::set<std::string> measured;
  const auto expectStandsOut = [&](QWidget& view, QAbstractButton* control,
                                   const std::function<void(bool)>& showSymbol) {
    ASSERT_NE(control, nullptr);
    if (!control->isVisible()) return;
    const std::string name = control->objectName().toStdString();
    EXPECT_GE(symbolContrast(view, *control, showSymbol), widgets::kMarkContrast) << name;
    measured.insert(name);
  };
  for (auto* menu : overview.findChildren<QToolButton*>(QStringLiteral("transfers.rowMenu"))) {
    expectStandsOut(overview, menu, iconOf(menu));
  }
  for (auto* disclosure : overview.findChildren<QToolButton*>(QStringLiteral("transfers.expand"))) {
    const Qt::ArrowType arrow = disclosure->arrowType();
    expectStandsOut(overview, disclosure, [disclosure, arrow](bool shown) {
      disclosure->setArrowType(shown ? arrow : Qt::NoArrow);
    });
  }
  for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
           conversation.latestButton(), conversation.addButton(), conversation.addFolderButton()}) {
    expectStandsOut(conversation, button, iconOf(button));
  }
  // Each kind was shown, and so measured.
  EXPECT_EQ(measured,
            (std::set<std::string>{"transfers.rowMenu", "transfers.expand", "history.latest",
                                   "composer.add", "composer.addFolder"}));
}

// The weakest contrast of `widget`'s text against what is drawn behind each of its pixels, by its
// style or by the surfaces under it: `view` is drawn with the text and without, the pixels of
// the widget that differ are the text's, and the text's colour is measured against the same
// pixel drawn without it. The widget keeps its size meanwhile, so that nothing moves.
double weakestAgainstDrawnBackground(QWidget& view, QWidget& widget, QPalette::ColorRole textRole,
                                     const std::function<void(const QString&)>& setText,
                                     const QString& text) {
  const QSize minimum = widget.minimumSize();
  const QSize maximum = widget.maximumSize();
  widget.setFixedSize(widget.size());
  const QColor colour = widget.palette().color(QPalette::Active, textRole);
  const QRect area(widget.mapTo(&view, QPoint(0, 0)), widget.size());
  QCoreApplication::processEvents();
  const QImage with = screenshot(view);
  setText(QString());
  QCoreApplication::processEvents();
  const QImage without = screenshot(view);
  setText(text);
  widget.setMinimumSize(minimum);
  widget.setMaximumSize(maximum);
  QCoreApplication::processEvents();
  double weakest = 21.0;
  bool drawn = false;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (with.pixel(x, y) == without.pixel(x, y)) continue;
      drawn = true;
      weakest = std::min(weakest, widgets::contrastRatio(colour, without.pixelColor(x, y)));
    }
  }
  EXPECT_TRUE(drawn) << text.toStdString();
  return weakest;
}

// Every enabled label and button title shown in `view`.
void expectEveryTextReadable(QWidget& view) {
  int measured = 0;
  for (auto* label : view.findChildren<QLabel*>()) {
    if (!label->isVisible() || !label->isEnabled() || label->text().isEmpty()) continue;
    const QString text = label->text();
    const double weakest = weakestAgainstDrawnBackground(
        view, *label, label->foregroundRole(),
        [label](const QString& shown) { label->setText(shown); }, text);
    EXPECT_GE(weakest, widgets::kTextContrast) << text.toStdString();
    ++measured;
  }
  for (auto* button : view.findChildren<QAbstractButton*>()) {
    if (!button->isVisible() || !button->isEnabled() || button->text().isEmpty()) continue;
    // A wrapping button draws its title itself.
    auto* wrapping = qobject_cast<widgets::WrappingButton*>(button);
    const QString text = wrapping != nullptr ? wrapping->title() : button->text();
    const double weakest = weakestAgainstDrawnBackground(
        view, *button, QPalette::ButtonText,
        [button, wrapping](const QString& shown) {
          if (wrapping != nullptr) {
            wrapping->setTitle(shown);
          } else {
            button->setText(shown);
          }
        },
        text);
    EXPECT_GE(weakest, widgets::kTextContrast) << text.toStdString();
    ++measured;
  }
  EXPECT_GT(measured, 0);
}

// Texts as they are drawn, on what is drawn behind them: the style fills a button lighter or
// darker than the palette's button colour, and in a gradient.
TEST_P(DrawnContrast, EveryTextReachesTheRatioOnWhatIsDrawnBehindIt) {
  runtime::RuntimeSnapshot snapshot;
  snapshot.deviceNameUsesFallback = true;
  applyPeers({peer("a")}, snapshot);
  model->setSelectedPeerID("a");
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  auto* sidebar = new SidebarView(*environment, &window);
  auto* inspector = new SecurityInspector(*environment, &window);
  inspector->setFixedWidth(SecurityInspector::kColumnWidth);
  inspector->setPeer(peer("a"));
  row->addWidget(sidebar);
  row->addWidget(inspector);
  window.resize(560, 760);
  window.show();
  QCoreApplication::processEvents();
  expectEveryTextReadable(window);

  auto blocked = peer("a");
  blocked.blocked = true;
  inspector->setPeer(blocked);
  QCoreApplication::processEvents();
  expectEveryTextReadable(*inspector);

  // The clear alert, with its destructive button, on a dialog.
  WorkspaceSheets sheets(*environment, &window);
  model->setClearConfirmation(true);
  QCoreApplication::processEvents();
  ASSERT_NE(sheets.clearAlert(), nullptr);
  expectEveryTextReadable(*sheets.clearAlert());
}

TEST_P(DrawnContrast, ADestructiveTitleIsReadableOnItsButton) {
  // Shown in a window: a new application palette reaches widgets through their windows.
  QWidget window;
  auto& button = *new QPushButton(QStringLiteral("Block"), &window);
  window.show();
  setDestructive(&button, true);
  const QPalette palette = button.palette();
  EXPECT_GE(
      widgets::contrastRatio(palette.color(QPalette::ButtonText), palette.color(QPalette::Button)),
      widgets::kTextContrast);
  // Also once the appearance changes under it.
  QApplication::setPalette(GetParam().name == std::string("Dark") ? lightPalette() : darkPalette());
  QCoreApplication::processEvents();
  const QPalette after = button.palette();
  EXPECT_GE(
      widgets::contrastRatio(after.color(QPalette::ButtonText), after.color(QPalette::Button)),
      widgets::kTextContrast);
  EXPECT_NE(after.color(QPalette::ButtonText), palette.color(QPalette::ButtonText));
}

INSTANTIATE_TEST_SUITE_P(Table, DrawnContrast, ::testing::ValuesIn(kAppearances),
                         [](const auto& parameter) { return std::string(parameter.param.name); });

}  // namespace
}  // namespace velmorine::workspace::testing
