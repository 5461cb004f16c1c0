/*
 * Builds the welcome pane and keeps it in step with the model. The constructor lays out a centred
 * column inside a scroll area, with stretches above and below: symbol, title, body, enable button,
 * a status box with permission help and a settings link, and the privacy note. refresh sets every
 * text and visibility from the current snapshot. It runs once at construction and again on each
 * snapshotPublished, so changes to language or network redraw the pane.
 */
#include "Velmorine/workspace/welcome_view.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "Velmorine/widgets/accessible_surface.h"
#include "Velmorine/widgets/control_styles.h"
#include "Velmorine/widgets/decorative_symbol.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/widgets/view_text.h"
#include "Velmorine/workspace/network_status_text.h"

namespace velmorine::workspace {

namespace {

// The symbol size is in pixels; the two widths cap the body text and the status box.
constexpr int kSymbolSize = 52;
constexpr int kBodyWidth = 420;
constexpr int kStatusWidth = 440;

// A row that centres `widget`, which takes the width it may up to its maximum: a wrapping text
// laid out this way gets the height of its lines at that width.
QHBoxLayout* centred(QWidget* widget) {
  // Each stretch has factor 1 against the widget's 100, so the widget takes nearly all the width
  // up to its maximum and the stretches split the rest. For example, with 600 pixels and the body
  // capped at 420, roughly 90 pixels go to each side.
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  row->addWidget(widget, 100);
  row->addStretch(1);
  return row;
}

}  // namespace

WelcomeView::WelcomeView(ViewEnvironment& environment, QWidget* parent)
    : QScrollArea(parent), environment_(environment) {
  setObjectName(QStringLiteral("welcome"));
  // Tab stops here, to scroll by keyboard.
  widgets::showKeyboardFocus(this);
  // Resizable so the content follows the viewport's width and wrapping labels rewrap. With the
  // horizontal bar off, a narrow pane wraps its text rather than scrolling sideways.
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(this);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);
  // Stretches above and below centre the content while the pane is taller than it.
  column->addStretch(1);

  auto* symbol = new widgets::DecorativeSymbol("network", widgets::TextStyle::body, content);
  symbol->setPixelSize(kSymbolSize);
  column->addWidget(symbol, 0, Qt::AlignHCenter);

  title_ = new widgets::TextLabel(widgets::TextStyle::title, widgets::TextTone::primary, content);
  title_->setWeight(QFont::DemiBold);
  title_->setWrapping(true);
  title_->setAlignment(Qt::AlignHCenter);
  column->addWidget(title_);

  body_ = new widgets::TextLabel(widgets::TextStyle::body, widgets::TextTone::secondary, content);
  body_->setWrapping(true);
  body_->setAlignment(Qt::AlignHCenter);
  body_->setMaximumWidth(kBodyWidth);
  column->addLayout(centred(body_));

  enable_ = new QPushButton(content);
  enable_->setObjectName(QStringLiteral("welcome.enable"));
  widgets::useMainActionStyle(enable_);
  // Eight pixels taller than its natural height. The height is read after the main action style is
  // applied, so the style's size counts.
  enable_->setMinimumHeight(enable_->sizeHint().height() + 8);
  // The handler toggles from the current snapshot. The button shows only while the snapshot says
  // networking is off, so a click normally asks for it to be switched on.
  connect(enable_, &QPushButton::clicked, this, [this] {
    auto& model = environment_.model();
    model.runtime().setNetworkEnabled(!model.snapshot().enabled);
  });
  column->addWidget(enable_, 0, Qt::AlignHCenter);

  auto* box =
      new widgets::SurfaceFrame(environment_, widgets::SurfaceKind::neutral, 12, false, content);
  box->setObjectName(QStringLiteral("welcome.status"));
  box->setMaximumWidth(kStatusWidth);
  auto* boxColumn = new QVBoxLayout(box);
  boxColumn->setContentsMargins(20, 20, 20, 20);
  boxColumn->setSpacing(8);
  status_ = new widgets::TextLabel(widgets::TextStyle::callout, widgets::TextTone::primary, box);
  status_->setWrapping(true);
  status_->setAlignment(Qt::AlignHCenter);
  permission_ =
      new widgets::TextLabel(widgets::TextStyle::caption, widgets::TextTone::secondary, box);
  permission_->setWrapping(true);
  permission_->setAlignment(Qt::AlignHCenter);
  settings_ = new QPushButton(box);
  settings_->setObjectName(QStringLiteral("network.settings"));
  widgets::useLinkButtonStyle(settings_);
  connect(settings_, &QPushButton::clicked, this,
          [this] { environment_.model().revealSettings(); });
  boxColumn->addWidget(status_);
  boxColumn->addWidget(permission_);
  boxColumn->addWidget(settings_, 0, Qt::AlignHCenter);
  column->addLayout(centred(box));

  privacy_ =
      new widgets::TextLabel(widgets::TextStyle::caption, widgets::TextTone::secondary, content);
  privacy_->setWrapping(true);
  privacy_->setAlignment(Qt::AlignHCenter);
  privacy_->setContentsMargins(24, 24, 24, 24);
  column->addWidget(privacy_);
  column->addStretch(1);
  setWidget(content);

  // Every published snapshot reruns refresh, so the texts follow the snapshot's language and
  // state. The call below fills the pane before any snapshot is published.
  connect(&environment_.model(), &WorkspaceModel::snapshotPublished, this, &WelcomeView::refresh);
  refresh();
}

void WelcomeView::refresh() {
  const auto& snapshot = environment_.model().snapshot();
  title_->setText(environment_.text("welcome.title"));
  // The pane scrolls from the keyboard too: it takes focus, under the greeting's name.
  setAccessibleName(title_->text());
  body_->setText(environment_.text("welcome.body"));
  // The button shows only while networking is off and the status lets networking start. For
  // example, under "storage.alreadyRunning" it stays hidden even while networking is off.
  enable_->setVisible(!snapshot.enabled && environment_.model().networkingCanStart());
  enable_->setText(widgets::buttonTitle(environment_.text("network.enable")));
  status_->setText(networkStatusText(environment_, snapshot));
  permission_->setText(environment_.text("network.permissionHelp"));
  // The permission help shows only for snapshots that networkUnreachable reports as unreachable.
  permission_->setVisible(networkUnreachable(snapshot));
  settings_->setText(widgets::buttonTitle(environment_.text("network.settings")));
  privacy_->setText(environment_.text("welcome.privacy"));
}

}  // namespace velmorine::workspace
