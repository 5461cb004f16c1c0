/*
 * Tests how appearance preferences map to Appearance values and how ApplicationAppearance::apply
 * sets the application palette. apply is checked to report true only when the resolved appearance
 * changes, and the desktop palette is checked to return for any value other than light or dark. A
 * workspace fixture checks that every runtime snapshot the model applies carries its appearance
 * preference into the palette. A parameterised suite grabs radio buttons and check boxes under the
 * light and dark palettes. It checks by pixel contrast and colour difference that unchecked,
 * checked and focused indicators can be told apart.
 */
#include "Velmorine/workspace/application_appearance.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "Velmorine/widgets/contrast.h"
#include "tests/Velmorine/workspace/view_fixture.h"
#include "tests/Velmorine/workspace/workspace_fixture.h"

namespace velmorine::workspace::testing {
namespace {

TEST(Appearance, OnlyLightAndDarkForceOne) {
  // Matching is case-sensitive: "Dark", like "", "auto" and "system", resolves to system.
  EXPECT_EQ(appearanceOfPreference("light"), Appearance::light);
  EXPECT_EQ(appearanceOfPreference("dark"), Appearance::dark);
  for (const auto* other : {"system", "", "Dark", "auto"}) {
    EXPECT_EQ(appearanceOfPreference(other), Appearance::system) << other;
  }
}

QColor windowColor() { return QApplication::palette().color(QPalette::Window); }

TEST(Appearance, SetsThePaletteOnlyWhenTheAppearanceChanges) {
  // Fusion's standard palette supplies the window colour expected for "light". The unique_ptr
  // deletes the created style.
  const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
  ASSERT_NE(fusion, nullptr);
  const QColor light = fusion->standardPalette().color(QPalette::Window);

  ApplicationAppearance appearance;
  // The desktop's palette stays, made readable where it is not.
  appearance.apply("system");
  const QColor desktop = windowColor();
  // readablePalette leaves the palette unchanged, so the desktop palette set by apply already
  // passed through it.
  EXPECT_EQ(widgets::readablePalette(QApplication::palette()), QApplication::palette());
  // Dark must differ from the desktop colour, or the checks below could not tell the two apart.
  ASSERT_NE(darkPalette().color(QPalette::Window), desktop);
  // Applying the appearance already in effect reports false.
  EXPECT_FALSE(appearance.apply("system"));
  EXPECT_TRUE(appearance.apply("dark"));
  EXPECT_EQ(windowColor(), darkPalette().color(QPalette::Window));
  EXPECT_FALSE(appearance.apply("dark"));
  EXPECT_TRUE(appearance.apply("light"));
  EXPECT_EQ(windowColor(), light);
  // Any other value gives the desktop theme's palette back.
  EXPECT_TRUE(appearance.apply("auto"));
  EXPECT_EQ(windowColor(), desktop);
  EXPECT_FALSE(appearance.apply("system"));
  EXPECT_EQ(appearance.current(), Appearance::system);
}

using ModelAppearance = WorkspaceFixture;

TEST_F(ModelAppearance, EverySnapshotCarriesTheAppearance) {
  // Read before any snapshot changes the palette, so it is the desktop colour to expect back.
  const QColor desktop = windowColor();
  runtime::RuntimeSnapshot snapshot;
  snapshot.preferences.appearance = "dark";
  model->apply(snapshot);
  EXPECT_EQ(model->appearance().current(), Appearance::dark);
  EXPECT_EQ(windowColor(), darkPalette().color(QPalette::Window));
  snapshot.preferences.appearance = "system";
  model->apply(snapshot);
  EXPECT_EQ(windowColor(), desktop);
}

// In either appearance an unchecked radio button or check box shows a ring that stands out from
// its fill, checked and unchecked differ over much of the indicator, and keyboard focus shows
// on the indicator itself.
struct IndicatorLook {
  const char* name;
  bool dark;
  bool radio;
};

class Indicators : public ::testing::TestWithParam<IndicatorLook> {
 protected:
  void SetUp() override {
    // The fixed view look is set first. Then the palette for this case replaces it, and TearDown
    // restores light so later tests start from the light palette.
    useViewTestLook();
    QApplication::setPalette(GetParam().dark ? darkPalette() : lightPalette());
  }
  void TearDown() override { QApplication::setPalette(lightPalette()); }

  // The indicator of `button` as drawn, from a grab of the whole button.
  static QImage indicator(QAbstractButton& button) {
    QStyleOptionButton option;
    option.initFrom(&button);
    // Asks the style for the indicator's rectangle inside the button, then crops the button grab
    // to it. Converting to RGB32 makes the images compare by colour alone.
    const QRect rect = button.style()->subElementRect(qobject_cast<QRadioButton*>(&button)
                                                          ? QStyle::SE_RadioButtonIndicator
                                                          : QStyle::SE_CheckBoxIndicator,
                                                      &option, &button);
    return button.grab().toImage().convertToFormat(QImage::Format_RGB32).copy(rect);
  }
};

TEST_P(Indicators, UncheckedShowsARingCheckedReadsApartAndFocusShows) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  std::unique_ptr<QAbstractButton> owned(GetParam().radio
                                             ? static_cast<QAbstractButton*>(new QRadioButton)
                                             : static_cast<QAbstractButton*>(new QCheckBox));
  auto* button = owned.release();
  button->setText(QStringLiteral("E326 7100"));
  column->addWidget(button);
  auto* other = new QPushButton(QStringLiteral("Other"));
  column->addWidget(other);
  window.show();
  // Lets the window lay out and paint before the first grab.
  QCoreApplication::processEvents();

  const QImage unchecked = indicator(*button);
  ASSERT_FALSE(unchecked.isNull());
  // Along the middle row, from the centre out: the ring stands out from the fill at 3:1 at least.
  const int middle = unchecked.height() / 2;
  // The centre pixel is taken as the fill. The scan runs across the left half of the middle row
  // for the strongest contrast against it, starting from 1, the ratio of two equal colours.
  const QColor fill = unchecked.pixelColor(unchecked.width() / 2, middle);
  double ring = 1;
  for (int x = 0; x < unchecked.width() / 2; ++x) {
    ring = std::max(ring, widgets::contrastRatio(unchecked.pixelColor(x, middle), fill));
  }
  EXPECT_GE(ring, 3.0) << "no ring to see";

  button->setChecked(true);
  const QImage checked = indicator(*button);
  int differing = 0;
  for (int y = 0; y < checked.height(); ++y) {
    for (int x = 0; x < checked.width(); ++x) {
      const QColor a = checked.pixelColor(x, y);
      const QColor b = unchecked.pixelColor(x, y);
      // A pixel counts as differing when its channel differences add up to more than 96. At least
      // a third of the indicator must differ, for example 85 of a 16 by 16 indicator.
      if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
              std::abs(a.blue() - b.blue()) >
          96) {
        ++differing;
      }
    }
  }
  EXPECT_GE(differing, checked.width() * checked.height() / 3) << "checked reads as unchecked";

  button->setChecked(false);
  other->setFocus();
  // Backtab from the button after it brings focus to the indicator's own button. The unchecked,
  // focused image must differ from the unfocused one.
  QTest::keyClick(other, Qt::Key_Backtab);
  ASSERT_TRUE(button->hasFocus());
  EXPECT_NE(indicator(*button), unchecked) << "focus does not show";
}

// Light and dark, each with a radio button and a check box.
INSTANTIATE_TEST_SUITE_P(Table, Indicators,
                         ::testing::Values(IndicatorLook{"LightRadio", false, true},
                                           IndicatorLook{"DarkRadio", true, true},
                                           IndicatorLook{"LightCheckBox", false, false},
                                           IndicatorLook{"DarkCheckBox", true, false}),
                         [](const auto& parameter) { return std::string(parameter.param.name); });

}  // namespace
}  // namespace velmorine::workspace::testing
