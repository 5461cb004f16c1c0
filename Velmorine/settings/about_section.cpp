/*
 * Builds the about group: a button that opens the about sheet, an import row where the parts
 * support it, and the version and privacy lines. refresh rewrites every text in the environment's
 * language and sets the import button's enabled state and the progress bar's visibility from the
 * importing flag and the model's work. startImport sets the flag, asks the parts to open the
 * picker, and the picker's callback clears the flag and reports a failure or the ready data.
 */
#include "Velmorine/settings/about_section.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Velmorine/settings/settings_view.h"
#include "Velmorine/text/text_lookup.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/widgets/view_text.h"

namespace velmorine::settings {

AboutSection::AboutSection(SettingsView& view) : view_(view) {
  setObjectName(QStringLiteral("settings.about"));
  auto* column = new QVBoxLayout(this);
  column->setSpacing(8);
  details_ = new QPushButton(this);
  details_->setObjectName(QStringLiteral("about.details"));
  details_->setAutoDefault(true);
  column->addWidget(details_, 0, Qt::AlignLeft);
  // The click only sets the view's about flag; this section opens nothing itself.
  connect(details_, &QPushButton::clicked, this, [this] { view_.setShowAbout(true); });

  // The import row, and with it import_ and progress_, exists only where the parts support it;
  // every later use checks import_ for null first.
  if (view_.parts().legacyImportSupported) {
    auto* row = new QHBoxLayout();
    import_ = new QPushButton(this);
    import_->setObjectName(QStringLiteral("migration.title"));
    import_->setAutoDefault(true);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("migration.progress"));
    // Busy, small: no amount is known while the picker is open.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setMaximumSize(96, 12);
    progress_->setVisible(false);
    row->addWidget(import_);
    row->addWidget(progress_);
    row->addStretch(1);
    column->addLayout(row);
    connect(import_, &QPushButton::clicked, this, &AboutSection::startImport);
  }

  version_ = new widgets::TextLabel(widgets::TextStyle::body, widgets::TextTone::primary, this);
  version_->setObjectName(QStringLiteral("settings.version"));
  version_->setSelectable(true);
  privacy_ =
      new widgets::TextLabel(widgets::TextStyle::caption, widgets::TextTone::secondary, this);
  privacy_->setObjectName(QStringLiteral("welcome.privacy"));
  privacy_->setWrapping(true);
  column->addWidget(version_);
  column->addWidget(privacy_);
  // The version text is read from the bundle once here; refresh reuses versionText_ rather than
  // reading the bundle again.
  const auto bundle = view_.parts().about.bundle();
  versionText_ = QString::fromStdString(text::applicationVersionText(&bundle));
  refresh();
}

void AboutSection::setImporting(bool importing) {
  importing_ = importing;
  refresh();
}

void AboutSection::startImport() {
  // A second click while the picker is open, any click while the model has work in progress, or a
  // build without the button ends here.
  if (import_ == nullptr || importing_ || view_.model().hasWorkInProgress()) return;
  setImporting(true);
  // The language is taken now and handed to the picker and to both reports, so they use the
  // language of the moment the import started.
  const std::string language = view_.model().snapshot().preferences.language;
  // The callback holds a guarded pointer and its own copy of the parts, so it can still report
  // after this section is gone; only the flag reset needs the section itself.
  view_.parts().chooseImportSource(language, [self = QPointer(this), parts = view_.parts(),
                                              language](shell::LegacyImportOutcome outcome) {
    if (self) self->setImporting(false);
    // An error reports the failure; a successful outcome whose value tests false reports nothing,
    // and only a true one reports the data as ready.
    if (!outcome) {
      if (parts.presentImportFailure) parts.presentImportFailure(outcome.error(), language);
    } else if (*outcome) {
      if (parts.presentImportReady) parts.presentImportReady(language);
    }
  });
}

void AboutSection::refresh() {
  const auto& text = view_.environment();
  setTitle(text.text("settings.about"));
  details_->setText(widgets::buttonTitle(text.text("about.details")));
  if (import_ != nullptr) {
    import_->setText(widgets::buttonTitle(text.text("migration.title")));
    // The same two conditions that make startImport refuse also disable the button.
    import_->setEnabled(!importing_ && !view_.model().hasWorkInProgress());
    progress_->setVisible(importing_);
  }
  version_->setText(text.text("settings.version") + QStringLiteral(" \u00b7 ") + versionText_);
  privacy_->setText(text.text("welcome.privacy"));
}

}  // namespace velmorine::settings
