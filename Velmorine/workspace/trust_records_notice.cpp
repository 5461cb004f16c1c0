/*
 * Builds the warning notice for journals of trust changes that the store set aside, and fills it
 * in the current language. The constructor lays out a column of title, per-journal lines and help
 * text beside a dismiss button. setJournals fills that column, taking each journal's line from
 * setAsideText. Dismissing goes to the model's dismissSetAsideJournals, and the notice keeps no
 * record of the journals itself.
 */
#include "Velmorine/workspace/trust_records_notice.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Velmorine/widgets/symbol_label.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/widgets/view_text.h"

namespace velmorine::workspace {

QString setAsideText(const widgets::TextEnvironment& environment,
                     const store::SetAsideJournal& journal) {
  const QString name = QString::fromStdString(journal.name);
  // Only a damaged journal falls through the switch to the texts about lost changes; the other two
  // reasons name the journal and return at once.
  switch (journal.reason) {
    // Read whole, and not applied: nothing of it was unreadable.
    case store::SetAsideJournal::Reason::otherDocument:
      return environment.text("trust.setAside.otherDocument").arg(name);
    case store::SetAsideJournal::Reason::contradictsDecisions:
      return environment.text("trust.setAside.contradictsDecisions").arg(name);
    case store::SetAsideJournal::Reason::damaged:
      break;
  }
  // With no count of lost changes the whole journal is reported. With a count, say 3, the text
  // chosen for 3 is looked up and then given the journal's name.
  if (!journal.lostChanges) return environment.text("trust.setAside.whole").arg(name);
  return environment.countText("trust.setAside.lost", *journal.lostChanges).arg(name);
}

TrustRecordsNotice::TrustRecordsNotice(ViewEnvironment& environment, QWidget* parent)
    : widgets::SurfaceFrame(environment, widgets::SurfaceKind::warning, 0, false, parent),
      environment_(environment) {
  setObjectName(QStringLiteral("trust.setAsideNotice"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(12);
  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  title_ = new widgets::SymbolLabel(widgets::TextStyle::headline, widgets::TextTone::primary, this);
  lost_ = new widgets::TextLabel(widgets::TextStyle::callout, widgets::TextTone::primary, this);
  lost_->setWrapping(true);
  help_ = new widgets::TextLabel(widgets::TextStyle::callout, widgets::TextTone::secondary, this);
  help_->setWrapping(true);
  column->addWidget(title_);
  column->addWidget(lost_);
  column->addWidget(help_);
  row->addLayout(column, 1);
  dismiss_ = new QPushButton(this);
  dismiss_->setObjectName(QStringLiteral("trust.setAsideDismiss"));
  // Not made the default button when it takes focus, so Return alone does not dismiss the notice.
  dismiss_->setAutoDefault(false);
  row->addWidget(dismiss_, 0, Qt::AlignTop);
  connect(dismiss_, &QPushButton::clicked, this,
          [this] { environment_.model().dismissSetAsideJournals(); });
}

void TrustRecordsNotice::setJournals(const std::vector<store::SetAsideJournal>& journals) {
  // Only a damaged journal held what could not be read; the others were read and not applied.
  const bool damaged = std::ranges::any_of(journals, [](const auto& journal) {
    return journal.reason == store::SetAsideJournal::Reason::damaged;
  });
  // One damaged journal among several is enough for the damaged title; only when none is damaged
  // does the not-applied title show.
  title_->setContent(
      "exclamationmark.shield",
      environment_.text(damaged ? "trust.setAside.title" : "trust.setAside.titleNotApplied"));
  QStringList lost;
  for (const auto& journal : journals) lost.push_back(setAsideText(environment_, journal));
  // Each journal gets its own line, in the order given, and an empty list leaves the label empty.
  lost_->setText(lost.join(QLatin1Char('\n')));
  help_->setText(environment_.text("trust.setAside.help"));
  dismiss_->setText(widgets::buttonTitle(environment_.text("action.dismiss")));
}

}  // namespace velmorine::workspace
