// The tables the views draw from: symbols, text styles and tones, escaped texts, and the
// decorative symbol's absence from assistive technology.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <set>

#include "Velmorine/runtime/runtime_snapshot.h"
#include "Velmorine/widgets/decorative_symbol.h"
#include "Velmorine/widgets/symbols.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/widgets/text_styles.h"
#include "Velmorine/widgets/view_text.h"
#include "tests/Velmorine/workspace/view_fixture.h"

namespace velmorine::workspace::testing {
namespace {

// The set's insert fails for a second row with the same symbol, so a duplicate row is reported by
// its name. useViewTestLook runs first so that each icon is looked up with no icon theme at all.
TEST(SymbolTable, EverySymbolHasOneRowAFreedesktopNameAndAFallback) {
  useViewTestLook();
  std::set<std::string_view> seen;
  for (const auto& entry : widgets::symbolTable()) {
    EXPECT_TRUE(seen.insert(entry.symbol).second) << entry.symbol;
    EXPECT_FALSE(entry.iconName.empty()) << entry.symbol;
    // Without an icon theme the style's icon shows.
    EXPECT_FALSE(widgets::symbolIcon(entry.symbol, nullptr).isNull()) << entry.symbol;
  }
}

// Each platform string, set on an otherwise empty peer, must lead through symbolName to a row of
// the table, "plan9" included.
TEST(SymbolTable, HoldsThePlatformSymbolsOfPeers) {
  for (const char* platform : {"macos", "windows", "linux", "ios", "android", "plan9"}) {
    runtime::RuntimePeer peer;
    peer.platform = platform;
    EXPECT_NE(widgets::symbolEntry(peer.symbolName()), nullptr) << platform;
  }
  // An unknown symbol has no row, yet once the test look is in place symbolIcon still returns an
  // icon that is not null for it.
  EXPECT_EQ(widgets::symbolEntry("no.such.symbol"), nullptr);
  useViewTestLook();
  EXPECT_FALSE(widgets::symbolIcon("no.such.symbol", nullptr).isNull());
}

// One row of the expected type scale: the style, the point size it should get from a 13-point
// body, and whether it is bold.
struct StyleCase {
  widgets::TextStyle style;
  qreal points;  // from a 13-point body
  bool bold;
};

class TextStyles : public ::testing::TestWithParam<StyleCase> {};

// fontFor must keep the body's family and set only size and weight. Headline, for example, stays
// at 13 points like body but is the one row that turns bold.
TEST_P(TextStyles, SizeAndWeightFromTheBodyFont) {
  QFont body(QStringLiteral("DejaVu Sans"));
  body.setPointSizeF(13);
  const QFont font = widgets::fontFor(GetParam().style, body);
  EXPECT_DOUBLE_EQ(font.pointSizeF(), GetParam().points);
  EXPECT_EQ(font.bold(), GetParam().bold);
  EXPECT_EQ(font.family(), body.family());
}

INSTANTIATE_TEST_SUITE_P(Table, TextStyles,
                         ::testing::Values(StyleCase{widgets::TextStyle::largeTitle, 26, false},
                                           StyleCase{widgets::TextStyle::title, 22, false},
                                           StyleCase{widgets::TextStyle::title2, 17, false},
                                           StyleCase{widgets::TextStyle::title3, 15, false},
                                           StyleCase{widgets::TextStyle::headline, 13, true},
                                           StyleCase{widgets::TextStyle::body, 13, false},
                                           StyleCase{widgets::TextStyle::callout, 12, false},
                                           StyleCase{widgets::TextStyle::subheadline, 11, false},
                                           StyleCase{widgets::TextStyle::footnote, 10, false},
                                           StyleCase{widgets::TextStyle::caption, 10, false}));

// Ten rows, one for each style listed in the instantiation above, so a style added to the table
// without an expected row here changes the count.
TEST(TextStyles, EveryStyleHasARow) { EXPECT_EQ(widgets::textStyleTable().size(), 10u); }

// Screenshots must not change with the fonts a machine happens to have: the tests see only the
// DejaVu families and, for the scripts DejaVu does not draw, Noto CJK, and the generic and
// fixed-pitch fonts resolve to DejaVu.
TEST(TestFonts, OnlyDejaVuIsSeenAndTheGenericFamiliesResolveToIt) {
  // The generic names are skipped in the listing because the lines below check them by what they
  // resolve to, not by their names.
  const QStringList generic = {QStringLiteral("Sans Serif"), QStringLiteral("Serif"),
                               QStringLiteral("Monospace")};
  for (const QString& family : QFontDatabase::families()) {
    if (generic.contains(family)) continue;
    // A family counts as CJK only when it begins with "Noto " and has " CJK " inside, as "Noto
    // Sans CJK JP" does; any other family must begin with "DejaVu".
    const bool cjk =
        family.startsWith(QStringLiteral("Noto ")) && family.contains(QStringLiteral(" CJK "));
    EXPECT_TRUE(family.startsWith(QStringLiteral("DejaVu")) || cjk) << family.toStdString();
  }
  EXPECT_EQ(QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family(),
            QStringLiteral("DejaVu Sans Mono"));
  EXPECT_EQ(QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family(),
            QStringLiteral("DejaVu Sans"));
  // Both the serif hint and the generic family name are set, so whichever one the lookup goes by,
  // it must end in DejaVu Serif.
  QFont serif;
  serif.setStyleHint(QFont::Serif);
  serif.setFamily(QStringLiteral("serif"));
  EXPECT_EQ(QFontInfo(serif).family(), QStringLiteral("DejaVu Serif"));
}

class ToneTest : public ViewFixture {};

// Secondary labels take their text colour from PlaceholderText and tint labels from Highlight. The
// test checks that both follow a change to the application palette and return once the original is
// restored. The labels are created with the window as parent, so the window deletes them.
TEST_F(ToneTest, SecondaryAndTintFollowThePaletteAlsoWhenItChanges) {
  QWidget window;
  auto& secondary =
      *new widgets::TextLabel(widgets::TextStyle::caption, widgets::TextTone::secondary, &window);
  auto& tint =
      *new widgets::TextLabel(widgets::TextStyle::caption, widgets::TextTone::tint, &window);
  const QPalette original = QApplication::palette();
  EXPECT_EQ(secondary.palette().color(QPalette::WindowText),
            original.color(QPalette::PlaceholderText));
  EXPECT_EQ(tint.palette().color(QPalette::WindowText), original.color(QPalette::Highlight));

  QPalette changed = original;
  changed.setColor(QPalette::PlaceholderText, QColor(1, 2, 3));
  changed.setColor(QPalette::Highlight, QColor(4, 5, 6));
  QApplication::setPalette(changed);
  QCoreApplication::processEvents();  // the change reaches widgets as a posted event
  EXPECT_EQ(secondary.palette().color(QPalette::WindowText), QColor(1, 2, 3));
  EXPECT_EQ(tint.palette().color(QPalette::WindowText), QColor(4, 5, 6));
  // Restoring the original palette keeps later tests in the same process from seeing the changed
  // colours, since useViewTestLook sets the palette only once.
  QApplication::setPalette(original);
  QCoreApplication::processEvents();
  EXPECT_EQ(secondary.palette().color(QPalette::WindowText),
            original.color(QPalette::PlaceholderText));
}

// Markup handed to a TextLabel is kept as plain text, so "<b>Eve</b>" shows its angle brackets
// rather than bold.
TEST_F(ToneTest, LabelsShowMarkupAsText) {
  widgets::TextLabel label;
  label.setText(QStringLiteral("<b>Eve</b>"));
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
}

// Each tip must look like rich text to Qt, yet render back to exactly its input, including an
// already escaped "a &amp; b". An empty input stays empty rather than being wrapped.
TEST(ViewText, TooltipsShowTheirTextLiterally) {
  for (const QString& text : {QStringLiteral("<b>Eve</b> & <img src=x>"), QStringLiteral("plain"),
                              QStringLiteral("a &amp; b")}) {
    const QString tip = widgets::escapedToolTip(text);
    EXPECT_TRUE(Qt::mightBeRichText(tip));
    QTextDocument document;
    document.setHtml(tip);
    EXPECT_EQ(document.toPlainText(), text);
  }
  EXPECT_EQ(widgets::escapedToolTip(QString()), QString());
}

// buttonTitle doubles each ampersand, so "Tom & &Jerry" becomes "Tom && &&Jerry". Qt then shows
// the ampersands literally and binds no shortcut, while the accessible name still reads as the
// original text.
TEST_F(ToneTest, ButtonTitlesMakeNoMnemonic) {
  QPushButton button(widgets::buttonTitle(QStringLiteral("Tom & &Jerry")));
  EXPECT_EQ(button.text(), QStringLiteral("Tom && &&Jerry"));
  EXPECT_TRUE(button.shortcut().isEmpty());
  auto* accessible = QAccessible::queryAccessibleInterface(&button);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Tom & &Jerry"));
}

TEST_F(ToneTest, DecorativeSymbolsAreHiddenFromAssistiveTechnology) {
  QWidget parent;
  auto* symbol = new widgets::DecorativeSymbol("network", widgets::TextStyle::title, &parent);
  parent.show();  // a widget not shown reads as invisible whatever stands for it
  ASSERT_TRUE(symbol->isVisible());
  // Assistive technology must see the symbol as invisible and with an empty name, so a screen
  // reader skips it. Its height still matches one line of the title font.
  auto* accessible = QAccessible::queryAccessibleInterface(symbol);
  ASSERT_NE(accessible, nullptr);
  EXPECT_TRUE(accessible->state().invisible);
  EXPECT_TRUE(accessible->text(QAccessible::Name).isEmpty());
  EXPECT_EQ(symbol->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(
      symbol->sizeHint().height(),
      QFontMetrics(widgets::fontFor(widgets::TextStyle::title, QApplication::font())).height());
}

}  // namespace
}  // namespace velmorine::workspace::testing
