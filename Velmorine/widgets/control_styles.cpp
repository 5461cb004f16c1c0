/*
 * Gives buttons and lists their workspace styles. It attaches two kinds of child helper to a
 * control. `FocusRing` is an overlay widget that shows itself only while focus came by keyboard.
 * `SymbolTint` is an event filter that rebuilds a button's icon in its text colour when palette or
 * style change. `helperOf` finds an existing helper, so repeated calls reuse it rather than
 * stacking another. The link style builds on the plain style, and the plain style adds the ring.
 */
#include "Velmorine/widgets/control_styles.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QFocusEvent>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <string>

#include "Velmorine/widgets/contrast.h"
#include "Velmorine/widgets/symbols.h"
#include "Velmorine/widgets/text_styles.h"

namespace velmorine::widgets {

namespace {

// A ring in the highlight colour over a control while it has the keyboard's focus. Flat and
// auto-raised buttons draw no frame, and with it the style draws no focus mark either.
class FocusRing final : public QWidget {
 public:
  // As a child the ring moves with the control and is deleted with it; it lets clicks pass through
  // to the control.
  explicit FocusRing(QWidget* control) : QWidget(control), control_(control) {
    setObjectName(QStringLiteral("focus.ring"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    control->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != control_) return false;
    switch (event->type()) {
      case QEvent::FocusIn: {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Tab, backtab and shortcuts count as keyboard. So does any other reason except a mouse
        // click while the window has keyboard focus changes marked.
        byKeyboard_ = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                      reason == Qt::ShortcutFocusReason ||
                      (reason != Qt::MouseFocusReason &&
                       control_->window()->testAttribute(Qt::WA_KeyboardFocusChange));
        follow();
        break;
      }
      case QEvent::FocusOut:
      case QEvent::Show:
        follow();
        break;
      case QEvent::Resize:
        setGeometry(control_->rect());
        break;
      default:
        break;
    }
    // Never consumes the event, so the control still receives everything.
    return false;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The highlight is moved to at least 3:1 against the window colour before drawing.
    painter.setPen(QPen(withContrast(palette().color(QPalette::Highlight),
                                     palette().color(QPalette::Window), kMarkContrast),
                        2));
    painter.setBrush(Qt::NoBrush);
    // Inset by 1 so the 2-pixel pen stays inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
  }

 private:
  void follow() {
    // Only focus that came by keyboard: a click shows where it went already.
    const bool shown = control_->hasFocus() && byKeyboard_;
    if (shown) {
      setGeometry(control_->rect());
      // Kept above the control's other children so they do not cover the ring.
      raise();
    }
    setVisible(shown);
  }

  QWidget* control_;
  bool byKeyboard_ = false;
};

// The helper of type T among `owner`'s children (findChild would need a meta-object of its own).
template <typename T>
T* helperOf(QObject* owner) {
  // Returns the first child of type T, or null if there is none.
  for (QObject* child : owner->children()) {
    if (auto* helper = dynamic_cast<T*>(child)) return helper;
  }
  return nullptr;
}

// An icon made of the symbol's shape in one colour, at the sizes buttons ask for.
QIcon tintedIcon(const QIcon& source, const QColor& colour) {
  QIcon tinted;
  // Sizes the source gives no pixmap for are skipped, so the result can be an empty icon.
  for (const int side : {16, 20, 24, 32, 48, 64}) {
    QImage image = source.pixmap(QSize(side, side)).toImage();
    if (image.isNull()) continue;
    tintShape(image, colour);
    tinted.addPixmap(QPixmap::fromImage(image));
  }
  return tinted;
}

class SymbolTint final : public QObject {
 public:
  SymbolTint(QAbstractButton* button, std::string_view symbol)
      : QObject(button), button_(button), symbol_(symbol) {
    setObjectName(QStringLiteral("symbol.tint"));
    button->installEventFilter(this);
    follow();
  }

  void setSymbol(std::string_view symbol) {
    symbol_ = std::string(symbol);
    follow();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == button_ &&
        (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
         event->type() == QEvent::ApplicationPaletteChange)) {
      follow();
    }
    return false;
  }

 private:
  void follow() {
    const QColor colour = button_->palette().color(QPalette::ButtonText);
    // The icon is rebuilt only when the colour or the symbol differs from what was last applied.
    if (colour == shown_ && symbol_ == shownSymbol_) return;
    shown_ = colour;
    shownSymbol_ = symbol_;
    button_->setIcon(tintedIcon(symbolIcon(symbol_, button_->style()), colour));
  }

  QAbstractButton* button_;
  std::string symbol_;
  std::string shownSymbol_;
  QColor shown_;
};

}  // namespace

void useSymbolIcon(QAbstractButton* button, std::string_view symbol) {
  // Reused so that a second call swaps the symbol instead of adding another filter.
  if (auto* tint = helperOf<SymbolTint>(button)) {
    tint->setSymbol(symbol);
    return;
  }
  new SymbolTint(button, symbol);
}

void showKeyboardFocus(QWidget* control) {
  // At most one ring per control.
  if (helperOf<FocusRing>(control) == nullptr) new FocusRing(control);
}

void useMainActionStyle(QAbstractButton* button) {
  QFont bold = button->font();
  bold.setBold(true);
  button->setFont(bold);
}

void usePlainButtonStyle(QAbstractButton* button) {
  if (auto* push = qobject_cast<QPushButton*>(button)) push->setFlat(true);
  if (auto* tool = qobject_cast<QToolButton*>(button)) tool->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  showKeyboardFocus(button);
}

void useLinkButtonStyle(QAbstractButton* button) {
  usePlainButtonStyle(button);
  followPaletteRole(button, QPalette::ButtonText, QPalette::Link);
}

void useSidebarListBackground(QAbstractItemView* list) {
  list->setFrameShape(QFrame::NoFrame);
  list->setBackgroundRole(QPalette::Window);
  // The viewport fills itself with the window colour too, since it paints the list's background.
  list->viewport()->setBackgroundRole(QPalette::Window);
  list->viewport()->setAutoFillBackground(true);
}

}  // namespace velmorine::widgets
