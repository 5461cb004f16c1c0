/*
 * Builds the main window's content: a splitter holds the sidebar and a detail column, and the
 * detail column holds the detail area and an inspector column made of a divider and the security
 * inspector. The inspector column's visibility is recomputed by `refreshInspector` on four model
 * signals and on the detail column's resize and layout requests. The window locale is recomputed
 * on each snapshot. The view also owns the window's sheets, runs the launch gate on the model's
 * first showing, and passes dropped local files to the model's current attachment preparation as
 * copies.
 */
#include "Velmorine/workspace/workspace_view.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLocale>
#include <QMimeData>
#include <QSplitter>
#include <QUrl>

#include "Velmorine/text/language_code.h"
#include "Velmorine/workspace/detail_area.h"
#include "Velmorine/workspace/security_inspector.h"
#include "Velmorine/workspace/sidebar_view.h"

namespace velmorine::workspace {

WorkspaceView::WorkspaceView(ViewEnvironment& environment, WorkspaceViewParts parts,
                             QWidget* parent)
    : QWidget(parent), environment_(environment), launchGate_(std::move(parts.launchGate)) {
  setObjectName(QStringLiteral("workspace"));
  setMinimumSize(kMinimumContentSize);
  setAcceptDrops(true);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setChildrenCollapsible(false);
  sidebar_ = new SidebarView(environment_, splitter_);

  detailColumn_ = new QWidget(splitter_);
  detailColumn_->setObjectName(QStringLiteral("detail.column"));
  auto* detailRow = new QHBoxLayout(detailColumn_);
  detailRow->setContentsMargins(0, 0, 0, 0);
  detailRow->setSpacing(0);
  // The panes and the folder chooser from `parts` move into the detail area; the about-sheet
  // factory and the launch gate are taken elsewhere in this constructor.
  detail_ = new DetailArea(environment_, std::move(parts.panes), std::move(parts.chooseFolder),
                           detailColumn_);
  detailRow->addWidget(detail_, 1);
  inspectorColumn_ = new QWidget(detailColumn_);
  inspectorColumn_->setObjectName(QStringLiteral("inspector.column"));
  auto* inspectorRow = new QHBoxLayout(inspectorColumn_);
  inspectorRow->setContentsMargins(0, 0, 0, 0);
  inspectorRow->setSpacing(0);
  auto* divider = new QFrame(inspectorColumn_);
  divider->setFrameShape(QFrame::VLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setForegroundRole(QPalette::Mid);
  inspector_ = new SecurityInspector(environment_, inspectorColumn_);
  // A fixed width keeps the inspector column's size hint steady for the room test in
  // `refreshInspector`.
  inspector_->setFixedWidth(SecurityInspector::kColumnWidth);
  inspectorRow->addWidget(divider);
  inspectorRow->addWidget(inspector_);
  detailRow->addWidget(inspectorColumn_);
  // The filter watches resizes and layout requests of the detail column (see `eventFilter`).
  detailColumn_->installEventFilter(this);

  // A device chosen with Return (or an activating click) is one the user means to write to.
  connect(sidebar_, &SidebarView::conversationActivated, detail_, &DetailArea::focusConversation);
  splitter_->addWidget(sidebar_);
  splitter_->addWidget(detailColumn_);
  // Stretch factors 0 and 1 give any extra width to the detail column, not the sidebar.
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  splitter_->setSizes({SidebarView::kIdealWidth, 10000});
  row->addWidget(splitter_);

  // `this` is the window the sheets open over, and it is their QObject parent.
  sheets_ = new WorkspaceSheets(environment_, this, std::move(parts.makeAboutSheet));

  auto& model = environment_.model();
  for (auto signal :
       {&WorkspaceModel::snapshotPublished, &WorkspaceModel::sectionPublished,
        &WorkspaceModel::selectedPeerIDPublished, &WorkspaceModel::inspectorVisiblePublished}) {
    connect(&model, signal, this, &WorkspaceView::refreshInspector);
  }
  connect(&model, &WorkspaceModel::snapshotPublished, this, &WorkspaceView::refreshLocale);
  // These first calls set the inspector and the locale before any model signal arrives.
  refreshInspector();
  refreshLocale();
}

bool WorkspaceView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == detailColumn_ && event->type() == QEvent::Resize) {
    // The detail area is told the column width on every resize, before the room for the inspector
    // is tested again.
    detail_->setColumnWidth(detailColumn_->width());
    refreshInspector();
  } else if (watched == detailColumn_ && event->type() == QEvent::LayoutRequest) {
    // A pane that now needs more room may leave none for the inspector.
    refreshInspector();
  }
  // Events are passed on, not consumed.
  return QWidget::eventFilter(watched, event);
}

// All four conditions must hold to show the inspector. For example, take a column 900 wide, a pane
// minimum of 560 and an inspector column hint of 300: 900 is at least 820 and at least 860, so
// there is room. At 850 wide the second test fails, so the inspector hides.
void WorkspaceView::refreshInspector() {
  auto& model = environment_.model();
  const auto* peer = model.selectedPeer();
  // The room is also the pane's least width beside the inspector's: a column wider than the
  // detail column would make the splitter take the difference from the sidebar, which would
  // then change its width from one view to the next.
  const bool room = detailColumn_->width() >= kInspectorFrom &&
                    detailColumn_->width() >=
                        detail_->minimumSizeHint().width() + inspectorColumn_->sizeHint().width();
  // In this order: the section, the wish, the room, the selection.
  const bool shown = model.section() == WorkspaceSection::conversation &&
                     model.inspectorVisible() && room && peer != nullptr;
  if (shown) inspector_->setPeer(*peer);
  // `setVisible` is called only on a change. Each change makes the detail column relayout, and its
  // LayoutRequest calls back into this method.
  if (inspectorColumn_->isVisibleTo(detailColumn_) != shown) inspectorColumn_->setVisible(shown);
}

// The environment's language is resolved against the system's preferred languages. The window's
// locale is set only when it differs, since `setLocale` notifies every child.
void WorkspaceView::refreshLocale() {
  const auto code = text::resolvedLanguageCode(
      environment_.language(), text::systemPreferredLanguages(text::processEnvironment()));
  const QLocale locale(QString::fromLatin1(code.data(), static_cast<qsizetype>(code.size())));
  if (window()->locale() != locale) window()->setLocale(locale);
}

void WorkspaceView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  auto& model = environment_.model();
  // `started` lives in the model, so the launch gate runs once even if the view is hidden and
  // shown again. An empty gate is skipped.
  if (!model.started()) {
    model.markStarted();
    if (launchGate_) launchGate_(model);
  }
  // Every showing is reported, not just the first.
  model.markWorkspaceVisible();
}

bool WorkspaceView::takeAsCopy(QDropEvent* event) {
  // A drag is taken only if it carries URLs and its source allows a copy. Anything else is ignored
  // as it enters.
  const bool taken =
      event->mimeData()->hasUrls() && event->possibleActions().testFlag(Qt::CopyAction);
  if (taken) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
  return taken;
}

void WorkspaceView::dragEnterEvent(QDragEnterEvent* event) { takeAsCopy(event); }

// The selection or the contact may change under a drag held still.
void WorkspaceView::dragMoveEvent(QDragMoveEvent* event) { takeAsCopy(event); }

void WorkspaceView::dropEvent(QDropEvent* event) {
  const auto urls = event->mimeData()->urls();
  // A drop with no URLs, or one that cannot be a copy, is refused before any import begins.
  if (urls.isEmpty() || !takeAsCopy(event)) {
    event->ignore();
    return;
  }
  // The preparation current at the drop takes the files, whatever the selection does meanwhile.
  const auto preparation = environment_.model().attachments();
  // The generation from `beginImport` goes back with `importFinished`, pairing the result with
  // this import.
  const auto generation = preparation->beginImport();
  std::vector<std::filesystem::path> files;
  bool failed = false;
  for (const auto& url : urls) {
    // A URL that is not a local file marks the import as failed, but the local files beside it are
    // still passed on.
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) {
      files.emplace_back(url.toLocalFile().toStdString());
    } else {
      failed = true;
    }
  }
  // This is called even when every URL was refused: the list is then empty and `failed` is true.
  preparation->importFinished(std::move(files), failed, generation);
}

}  // namespace velmorine::workspace
