/*
 * Builds the about dialog: a header with name, version and Done, a three-tab bar, and below it
 * either a scroll area with the privacy or help texts and links, or a plain text view of the
 * licence notices. The tab bar and setTab keep tab_ and the bar's index in step, each change
 * rebuilding the content. refreshTexts sets every text and rebuilds the content; followSnapshot
 * calls it only when the environment's language differs from the one last built in.
 * aboutSheetFactory wraps the constructor for the windows.
 */
#include "Velmorine/settings/about_view.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QVBoxLayout>

#include "Velmorine/settings/about_links.h"
#include "Velmorine/text/text_lookup.h"
#include "Velmorine/widgets/control_styles.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/widgets/text_styles.h"
#include "Velmorine/widgets/view_text.h"

namespace velmorine::settings {

namespace {

constexpr const char* kTabs[] = {"privacy", "help", "licenses"};
constexpr const char* kTabKeys[] = {"about.privacy", "about.help", "about.licenses"};

// Any name other than the first two maps to index 2, so an unknown tab opens the licences.
int tabIndex(const std::string& tab) {
  if (tab == kTabs[0]) return 0;
  if (tab == kTabs[1]) return 1;
  return 2;
}

}  // namespace

AboutSources applicationAboutSources() {
  std::error_code error;
  // When /proc/self/exe cannot be read, notices is an empty path; otherwise noticesFile derives it
  // from the executable's path.
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return AboutSources{&platform::Bundle::main,
                      error ? std::filesystem::path() : noticesFile(executable)};
}

AboutView::AboutView(workspace::ViewEnvironment& environment, AboutSources sources, std::string tab,
                     QWidget* parent)
    : QDialog(parent),
      environment_(environment),
      sources_(std::move(sources)),
      tab_(std::move(tab)) {
  setObjectName(QStringLiteral("about.sheet"));
  setMinimumSize(kMinimumSize);
  resize(kIdealSize);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);

  auto* header = new QHBoxLayout();
  auto* titles = new QVBoxLayout();
  titles->setSpacing(4);
  name_ = new widgets::TextLabel(widgets::TextStyle::title, widgets::TextTone::primary, this);
  name_->setWeight(QFont::Bold);
  name_->setText(QString::fromLatin1(kProductName));
  version_ =
      new widgets::TextLabel(widgets::TextStyle::callout, widgets::TextTone::secondary, this);
  version_->setObjectName(QStringLiteral("about.version"));
  free_ = new widgets::TextLabel(widgets::TextStyle::body, widgets::TextTone::secondary, this);
  free_->setWrapping(true);
  titles->addWidget(name_);
  titles->addWidget(version_);
  titles->addWidget(free_);
  header->addLayout(titles, 1);
  done_ = new QPushButton(this);
  done_->setObjectName(QStringLiteral("action.done"));
  done_->setAutoDefault(false);
  // Escape rejects the dialog as well: the button's cancel shortcut.
  connect(done_, &QPushButton::clicked, this, &QDialog::reject);
  header->addWidget(done_, 0, Qt::AlignVCenter);
  column->addLayout(header);

  tabs_ = new QTabBar(this);
  tabs_->setObjectName(QStringLiteral("about.tabs"));
  tabs_->setFocusPolicy(Qt::StrongFocus);
  tabs_->setExpanding(false);
  tabs_->setDrawBase(false);
  // Three untitled tabs for now; refreshTexts gives them their names.
  for (int i = 0; i < 3; ++i) tabs_->addTab(QString());
  // Selected before the currentChanged connection is made, so this first selection calls no
  // setTab.
  tabs_->setCurrentIndex(tabIndex(tab_));
  connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
    // Indexes outside the three tabs, and a selection that already matches tab_, change nothing.
    if (index < 0 || index > 2 || tabIndex(tab_) == index) return;
    setTab(kTabs[index]);
  });
  column->addWidget(tabs_);

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("about.content"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  column->addWidget(scroll_, 1);

  // Shares the column with the scroll area; buildContent keeps exactly one of the two visible.
  notices_ = new QPlainTextEdit(this);
  notices_->setObjectName(QStringLiteral("about.notices"));
  notices_->setReadOnly(true);
  notices_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // The system's fixed-width font, at the size of the caption style.
  mono.setPointSizeF(widgets::fontFor(widgets::TextStyle::caption, font()).pointSizeF());
  notices_->setFont(mono);
  column->addWidget(notices_, 1);

  // Every published snapshot is checked, but texts are rebuilt only when the language changed.
  connect(&environment_.model(), &workspace::WorkspaceModel::snapshotPublished, this,
          &AboutView::followSnapshot);
  // The language the texts were last built in, against which followSnapshot compares.
  language_ = environment_.language();
  refreshTexts();
}

void AboutView::setTab(std::string tab) {
  tab_ = std::move(tab);
  if (tabs_->currentIndex() != tabIndex(tab_)) {
    // The blocker keeps the bar's currentChanged from calling back into setTab; the content is
    // rebuilt even when the tab did not change.
    const QSignalBlocker quiet(tabs_);
    tabs_->setCurrentIndex(tabIndex(tab_));
  }
  buildContent();
}

void AboutView::followSnapshot() {
  if (environment_.language() == language_) return;
  language_ = environment_.language();
  refreshTexts();
}

// Rebuilding the content as well carries a language change into the tab's body; the bundle is read
// afresh for the version.
void AboutView::refreshTexts() {
  setWindowTitle(environment_.text("settings.about"));
  const auto bundle = sources_.bundle();
  version_->setText(environment_.text("settings.version") + QStringLiteral(" \u00b7 ") +
                    QString::fromStdString(text::applicationVersionText(&bundle)));
  free_->setText(environment_.text("about.free"));
  done_->setText(widgets::buttonTitle(environment_.text("action.done")));
  tabs_->setAccessibleName(environment_.text("settings.about"));
  for (int i = 0; i < 3; ++i) tabs_->setTabText(i, environment_.text(kTabKeys[i]));
  buildContent();
}

QPushButton* AboutView::addLink(const char* key, const QUrl& url) {
  // Links go into the content_ and column_ of the build in progress, so addLink may only run
  // inside buildContent after both are made.
  auto* link = new QPushButton(widgets::buttonTitle(environment_.text(key)), content_);
  link->setObjectName(QStringLiteral("link.") + QString::fromLatin1(key));
  link->setFlat(true);
  widgets::showKeyboardFocus(link);
  // Return works the focused link, as Space does.
  link->setAutoDefault(true);
  link->setCursor(Qt::PointingHandCursor);
  widgets::setToolTipText(link, url.toString());
  QFont font = link->font();
  font.setUnderline(true);
  link->setFont(font);
  link->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); text-align: left; }"));
  // The url is captured by value and handed to the desktop's opener on each click.
  connect(link, &QPushButton::clicked, this, [url] { QDesktopServices::openUrl(url); });
  column_->addWidget(link, 0, Qt::AlignLeft);
  return link;
}

void AboutView::buildContent() {
  const int index = tabIndex(tab_);
  const bool licences = index == 2;
  // On the licences tab content_ and column_ are left as they were; only the visibility swaps and
  // the notices text is replaced.
  scroll_->setVisible(!licences);
  notices_->setVisible(licences);
  if (licences) {
    // Read afresh each time the tab is built; shown as it is.
    notices_->setPlainText(noticesText(sources_.notices));
    return;
  }

  // A new widget on every build: texts and links are never updated in place.
  content_ = new QWidget();
  column_ = new QVBoxLayout(content_);
  column_->setContentsMargins(0, 8, 0, 8);
  column_->setSpacing(18);
  auto addText = [this](const char* key) {
    auto* text =
        new widgets::TextLabel(widgets::TextStyle::body, widgets::TextTone::primary, content_);
    text->setObjectName(QString::fromLatin1(key));
    text->setWrapping(true);
    text->setSelectable(true);
    text->setText(environment_.text(key));
    column_->addWidget(text);
  };
  // The bundle is read once per build and serves each link check below.
  const auto bundle = sources_.bundle();
  if (index == 0) {
    addText("about.privacyBody");
    addText("about.localData");
    addText("about.permissions");
    // A key that gives no valid URL leaves its link out, so a tab may show no link at all.
    if (const auto url = validatedInfoLink(bundle, kPrivacyURLKey)) addLink("about.privacy", *url);
  } else {
    // Only index 1 reaches here, the licences having returned above.
    addText("about.helpBody");
    addText("about.updates");
    if (const auto url = validatedInfoLink(bundle, kSupportURLKey)) addLink("about.website", *url);
    if (const auto url = downloadLink(bundle)) addLink("about.downloadUpdate", *url);
  }
  column_->addStretch(1);
  // The old content goes with its replacement.
  scroll_->setWidget(content_);
}

workspace::AboutSheetFactory aboutSheetFactory(AboutSources sources) {
  return [sources = std::move(sources)](workspace::ViewEnvironment& environment,
                                        const std::string& tab, QWidget* parent) -> QDialog* {
    // The factory keeps one copy of the sources and each new sheet takes its own copy; the dialog
    // is made with the given parent, which owns it under Qt's rules.
    return new AboutView(environment, sources, tab, parent);
  };
}

}  // namespace velmorine::settings
