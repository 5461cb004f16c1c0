/*
 * Builds the composer's attachment panel and keeps it in step with one AttachmentPreparation. The
 * panel is a column holding a scrolling list of the picked items, a summary with a clear button, a
 * progress row with a cancel button, a failure row with one action button, a package-consent box
 * and a recipient hint. The constructor creates every widget once. setPreparation swaps the
 * observed preparation and subscribes refresh to it, and refresh also runs on each published
 * workspace snapshot. refresh rebuilds the item rows only when the selection list changed;
 * otherwise it only updates their texts, and then it derives every row's visibility and text from
 * the preparation. Each button handler calls into the preparation and then refreshes at once.
 */
#include "Velmorine/library/preparation_view.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "Velmorine/text/text_lookup.h"
#include "Velmorine/transfer/prepared_batch.h"
#include "Velmorine/widgets/control_styles.h"
#include "Velmorine/widgets/decorative_symbol.h"
#include "Velmorine/widgets/symbol_label.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/widgets/view_text.h"

namespace velmorine::library {

namespace {

using transfer::ContentFailure;
using widgets::TextLabel;
using widgets::TextStyle;
using widgets::TextTone;

}  // namespace

PreparationView::PreparationView(workspace::ViewEnvironment& environment,
                                 std::shared_ptr<workspace::AttachmentPreparation> preparation,
                                 QWidget* parent)
    : QWidget(parent), environment_(environment) {
  setObjectName(QStringLiteral("composer.attachments"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  list_ = new QScrollArea;
  list_->setObjectName(QStringLiteral("composer.attachmentList"));
  list_->setWidgetResizable(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list_->setFrameShape(QFrame::NoFrame);
  listContent_ = new QWidget;
  listColumn_ = new QVBoxLayout(listContent_);
  listColumn_->setContentsMargins(0, 0, 0, 0);
  listColumn_->setSpacing(6);
  // The stretch stays the last item of listColumn_: rebuildRows deletes only the items before it
  // and inserts new rows ahead of it, so the rows pack to the top.
  listColumn_->addStretch(1);
  list_->setWidget(listContent_);
  column->addWidget(list_);

  summary_ = new TextLabel(TextStyle::body);
  summary_->setObjectName(QStringLiteral("composer.attachmentSummary"));
  clear_ = new QPushButton;
  clear_->setObjectName(QStringLiteral("composer.clearAttachments"));
  summaryRow_ = new QWidget;
  auto* summaryLine = new QHBoxLayout(summaryRow_);
  summaryLine->setContentsMargins(0, 0, 0, 0);
  summaryLine->addWidget(summary_, 0, Qt::AlignBaseline);
  summaryLine->addWidget(clear_, 0, Qt::AlignBaseline);
  summaryLine->addStretch(1);
  column->addWidget(summaryRow_);
  // Clearing empties the selections, so the refresh that follows drops the rows and hides the list
  // and the summary.
  connect(clear_, &QPushButton::clicked, this, [this] {
    if (preparation_) preparation_->clear();
    refresh();
  });

  spinner_ = new QProgressBar;
  // A range of 0 to 0 makes QProgressBar show an indeterminate busy indicator instead of a
  // fraction.
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->setMaximumWidth(48);
  spinner_->setMaximumHeight(12);
  progressText_ = new TextLabel(TextStyle::caption);
  cancel_ = new QPushButton;
  cancel_->setObjectName(QStringLiteral("composer.cancelPreparation"));
  progressRow_ = new QWidget;
  progressRow_->setObjectName(QStringLiteral("composer.progress"));
  auto* progressLine = new QHBoxLayout(progressRow_);
  progressLine->setContentsMargins(0, 0, 0, 0);
  progressLine->setSpacing(8);
  progressLine->addWidget(spinner_, 0, Qt::AlignVCenter);
  progressLine->addWidget(progressText_, 0, Qt::AlignVCenter);
  progressLine->addWidget(cancel_, 0, Qt::AlignVCenter);
  progressLine->addStretch(1);
  column->addWidget(progressRow_);
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (!preparation_) return;
    // Recording the cancelled case after cancelling makes refresh show the failure row. While
    // items remain, its button offers a retry that prepares again.
    preparation_->cancel();
    preparation_->setError(ContentFailure::Case::cancelled);
    refresh();
  });

  failure_ = new widgets::SymbolLabel(TextStyle::body);
  failure_->setObjectName(QStringLiteral("composer.failure"));
  failure_->label()->setWrapping(true);
  failureButton_ = new QPushButton;
  failureButton_->setObjectName(QStringLiteral("composer.failureAction"));
  failureRow_ = new QWidget;
  auto* failureLine = new QHBoxLayout(failureRow_);
  failureLine->setContentsMargins(0, 0, 0, 0);
  failureLine->setSpacing(8);
  failureLine->addWidget(failure_, 1);
  failureLine->addWidget(failureButton_);
  column->addWidget(failureRow_);
  connect(failureButton_, &QPushButton::clicked, this, [this] {
    if (!preparation_) return;
    // This button's meaning follows the label refresh gave it: with no selections it was "dismiss"
    // and clears the preparation; otherwise it was "retry" and prepares the same selections again.
    if (preparation_->selections().empty()) {
      preparation_->clear();
    } else {
      preparation_->prepare();
    }
    refresh();
  });

  consent_ = new QCheckBox;
  consent_->setObjectName(QStringLiteral("transfer.packageConsent"));
  column->addWidget(consent_);
  // clicked, unlike toggled, fires only on user action, so refresh's own setChecked never feeds
  // back into setAllowPackages.
  connect(consent_, &QCheckBox::clicked, this, [this](bool on) {
    if (preparation_) preparation_->setAllowPackages(on);
    refresh();
  });

  recipientHint_ = new TextLabel(TextStyle::caption, TextTone::secondary);
  recipientHint_->setObjectName(QStringLiteral("composer.chooseRecipient"));
  recipientHint_->setWrapping(true);
  column->addWidget(recipientHint_);

  // Snapshots can change the language and the recipient, which refresh reads for every text and
  // for the recipient hint.
  connect(&environment_.model(), &workspace::WorkspaceModel::snapshotPublished, this,
          &PreparationView::refresh);
  setPreparation(std::move(preparation));
}

void PreparationView::setPreparation(
    std::shared_ptr<workspace::AttachmentPreparation> preparation) {
  // Setting the same non-null preparation does nothing. A null one always passes through and
  // resets the view.
  if (preparation == preparation_ && preparation_) return;
  // The handle to the previous preparation's observation is released before the new preparation is
  // subscribed.
  observation_.reset();
  preparation_ = std::move(preparation);
  if (preparation_) {
    observation_ = preparation_->observe([this] { refresh(); });
  }
  // shownSelections_ must be emptied together with the rows. Then, if the new preparation has
  // items, refresh sees a difference and builds their rows, even when the list equals the old one.
  shownSelections_.clear();
  rebuildRows({});
  refresh();
}

void PreparationView::rebuildRows(const std::vector<transfer::ContentUrl>& selections) {
  // Every item except the last one, which is the stretch, is a row; both the row widget and its
  // layout item are deleted.
  while (listColumn_->count() > 1) {
    QLayoutItem* item = listColumn_->takeAt(0);
    delete item->widget();
    delete item;
  }
  int index = 0;
  for (const auto& url : selections) {
    // The row shows only the last path component; a folder URL gets the folder symbol and anything
    // else the document symbol.
    const QString name = QString::fromStdString(url.lastPathComponent());
    auto* rowWidget = new QWidget;
    rowWidget->setObjectName(QStringLiteral("composer.attachment"));
    auto* line = new QHBoxLayout(rowWidget);
    line->setContentsMargins(8, 8, 8, 8);
    line->addWidget(
        new widgets::DecorativeSymbol(url.hasDirectoryPath() ? "folder" : "doc", TextStyle::body));
    auto* label = new TextLabel(TextStyle::body);
    label->setObjectName(QStringLiteral("composer.filename"));
    label->setElided(true);
    label->setText(name);
    label->setAccessibleName(name);
    line->addWidget(label, 1);
    auto* removal = new QToolButton;
    removal->setObjectName(QStringLiteral("composer.remove"));
    removal->setAutoRaise(true);
    // In the text's colour: the style's own cross is black, lost on the dark appearance.
    widgets::useSymbolIcon(removal, "xmark.circle.fill");
    // The button is announced as the localized "remove" followed by the item's name, and its
    // tooltip repeats that text escaped.
    removal->setAccessibleName(environment_.text("transfer.remove") + QLatin1Char(' ') + name);
    removal->setToolTip(widgets::escapedToolTip(removal->accessibleName()));
    // The URL is captured by value, so the button removes the item it was built for even after the
    // selections change.
    connect(removal, &QToolButton::clicked, this, [this, url] { this->remove(url); });
    line->addWidget(removal);
    // Incrementing index keeps the rows in selection order, ahead of the stretch.
    listColumn_->insertWidget(index++, rowWidget);
  }
}

void PreparationView::remove(const transfer::ContentUrl& url) {
  if (!preparation_) return;
  auto selections = preparation_->selections();
  // std::erase removes every selection equal to url, so a duplicate is removed along with it.
  // Preparing again then makes the count and size follow the new list.
  std::erase(selections, url);
  preparation_->setSelections(std::move(selections));
  preparation_->prepare();
  refresh();
}

void PreparationView::refresh() {
  const std::vector<transfer::ContentUrl> selections =
      preparation_ ? preparation_->selections() : std::vector<transfer::ContentUrl>{};
  // Selections are compared by value, so the rows are recreated only when the list itself changed.
  if (selections != shownSelections_) {
    rebuildRows(selections);
    shownSelections_ = selections;
  } else {
    // Texts of the rows follow the language.
    for (auto* remove :
         listContent_->findChildren<QToolButton*>(QStringLiteral("composer.remove"))) {
      // The filename label lives in the same row widget as the button, so the localized "remove"
      // prefix is combined again with that row's name.
      const auto* label =
          remove->parentWidget()->findChild<TextLabel*>(QStringLiteral("composer.filename"));
      remove->setAccessibleName(environment_.text("transfer.remove") + QLatin1Char(' ') +
                                label->text());
    }
  }
  const auto count = static_cast<qlonglong>(selections.size());
  const bool any = count > 0;
  list_->setVisible(any);
  // The list grows by 50 per item and is capped at 112: one item gives 50, two give 100, three
  // would give 150 and get 112, and the rest scroll.
  list_->setFixedHeight(
      static_cast<int>(std::min<qlonglong>(count * kRowHeight, kGreatestListHeight)));
  summaryRow_->setVisible(any);
  // The summary has three cases. Prepared with a batch, it shows the count and the batch's total
  // bytes. Prepared without a batch, it shows the count and zero bytes. Not prepared, it shows the
  // count alone.
  const auto prepared = preparation_ ? preparation_->prepared() : std::nullopt;
  if (prepared && prepared->batch) {
    summary_->setText(environment_.text("composer.attachmentSummary")
                          .arg(count)
                          .arg(QString::fromStdString(text::formattedByteCount(
                              prepared->batch->totalBytes(), environment_.language()))));
  } else if (prepared) {
    summary_->setText(
        environment_.text("composer.attachmentSummary")
            .arg(count)
            .arg(QString::fromStdString(text::formattedByteCount(0, environment_.language()))));
  } else {
    summary_->setText(environment_.text("composer.attachmentCount").arg(count));
  }
  clear_->setText(widgets::buttonTitle(environment_.text("composer.clearAttachments")));

  const bool preparing = preparation_ && preparation_->preparing();
  const std::int64_t imports = preparation_ ? preparation_->pendingImports() : 0;
  // The progress row shows while imports are pending or a preparation runs, but cancel shows only
  // while preparing.
  progressRow_->setVisible(imports > 0 || preparing);
  progressText_->setText(environment_.text("composer.preparingAttachments"));
  spinner_->setAccessibleName(progressText_->text());
  cancel_->setVisible(preparing);
  cancel_->setText(widgets::buttonTitle(environment_.text("action.cancel")));

  bool failed = false;
  ContentFailure::Case failure = ContentFailure::Case::io;
  if (preparation_) {
    if (const auto error = preparation_->error()) {
      failed = true;
      failure = *error;
    }
  }
  failureRow_->setVisible(failed);
  if (failed) {
    // The message key is "transfer.error." followed by the failure case's raw value.
    failure_->setContent(
        "exclamationmark.triangle",
        environment_.text("transfer.error." + std::string(transfer::rawValue(failure))));
    // With no items, the action dismisses. A packageReview failure has no button, because the
    // consent box below answers it. Any other failure offers a retry, disabled while imports are
    // pending.
    if (!any) {
      failureButton_->setVisible(true);
      failureButton_->setEnabled(true);
      failureButton_->setText(widgets::buttonTitle(environment_.text("action.dismiss")));
    } else if (failure == ContentFailure::Case::packageReview) {
      failureButton_->setVisible(false);
    } else {
      failureButton_->setVisible(true);
      failureButton_->setEnabled(imports <= 0);
      failureButton_->setText(widgets::buttonTitle(environment_.text("composer.retryAttachments")));
    }
  }
  const bool allow = preparation_ && preparation_->allowPackages();
  // The box shows when a failure asks for package review, and stays visible once packages are
  // allowed so the user can withdraw consent.
  consent_->setVisible((failed && failure == ContentFailure::Case::packageReview) || allow);
  consent_->setChecked(allow);
  consent_->setText(environment_.text("transfer.packageConsent"));
  // The hint appears only when items are picked and the preparation has no recipient.
  recipientHint_->setVisible(any && preparation_ && !preparation_->recipientID());
  recipientHint_->setText(environment_.text("composer.chooseRecipient"));
}

}  // namespace velmorine::library
