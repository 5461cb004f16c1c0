/*
 * A QLabel that shows plain text in a text style's font and a tone's colours, and can wrap, be cut
 * to one line, or be made selectable with copy and select-all. The font is rebuilt from the
 * application font at construction, when the weight is set, and when the application font changes.
 * While elided_ is set, minimumSizeHint and paintEvent take over from QLabel; otherwise QLabel
 * sizes and paints itself.
 */
#include "Velmorine/widgets/text_label.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFocusEvent>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QStyle>

namespace velmorine::widgets {

TextLabel::TextLabel(TextStyle style, TextTone tone, QWidget* parent)
    : QLabel(parent), style_(style) {
  // Plain text, so that markup in a peer's text shows literally.
  setTextFormat(Qt::PlainText);
  setTextInteractionFlags(Qt::NoTextInteraction);
  applyTone(this, tone);
  applyStyle();
}

void TextLabel::applyStyle() {
  QFont font = fontFor(style_, QApplication::font(this));
  // weight_ overrides the weight fontFor set. Since every rebuild reapplies it, it survives
  // application font changes.
  if (weight_) font.setWeight(*weight_);
  if (font != this->font()) setFont(font);
}

void TextLabel::changeEvent(QEvent* event) {
  // The application's font is the body font: the style follows it.
  if (event->type() == QEvent::ApplicationFontChange) applyStyle();
  QLabel::changeEvent(event);
}

void TextLabel::setWrapping(bool wrapping) {
  // Any call to setWrapping ends eliding, and setElided(true) in turn turns wrapping off, so the
  // two never hold at once.
  elided_ = false;
  setWordWrap(wrapping);
}

void TextLabel::setElided(bool elided) {
  elided_ = elided;
  if (elided) setWordWrap(false);
  // minimumSizeHint depends on elided_, so layouts are told to ask again.
  updateGeometry();
  update();
}

void TextLabel::setSelectable(bool selectable) {
  setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                     : Qt::NoTextInteraction);
}

void TextLabel::setWeight(QFont::Weight weight) {
  weight_ = weight;
  applyStyle();
}

bool TextLabel::selectable() const {
  return (textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)) != 0;
}

void TextLabel::copy() {
  if (!hasSelectedText()) return;
  // The selection reads its line breaks as paragraph separators, which other programs do not.
  QString text = selectedText();
  text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  // Both separators become '\n', so a paste elsewhere keeps the breaks that show on screen.
  text.replace(QChar::LineSeparator, QLatin1Char('\n'));
  QApplication::clipboard()->setText(text);
}

void TextLabel::selectAll() {
  // The length is the text's size in UTF-16 units, the units setSelection counts in.
  if (selectable()) setSelection(0, static_cast<int>(text().size()));
}

void TextLabel::contextMenuEvent(QContextMenuEvent* event) {
  if (!selectable()) {
    QLabel::contextMenuEvent(event);
    return;
  }
  // Named and titled as Qt names a text field's entries, so that the menus' language retitles
  // them as it retitles those.
  auto* menu = new QMenu(this);
  // The menu deletes itself once closed; popup does not block, so this event handler returns at
  // once.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const auto entry = [&](const char* name, const char* title, QKeySequence::StandardKey key) {
    auto* action =
        menu->addAction(QCoreApplication::translate("QWidgetTextControl", title) +
                        QLatin1Char('\t') + QKeySequence(key).toString(QKeySequence::NativeText));
    action->setObjectName(QString::fromLatin1(name));
    return action;
  };
  auto* copyEntry = entry("edit-copy", "&Copy", QKeySequence::Copy);
  // Copy is greyed out without a selection; copy() itself also does nothing in that case.
  copyEntry->setEnabled(hasSelectedText());
  connect(copyEntry, &QAction::triggered, this, &TextLabel::copy);
  connect(entry("select-all", "Select All", QKeySequence::SelectAll), &QAction::triggered, this,
          &TextLabel::selectAll);
  menu->popup(event->globalPos());
  event->accept();
}

void TextLabel::focusInEvent(QFocusEvent* event) {
  QLabel::focusInEvent(event);
  // Reached by Tab, it is taken whole, as a text field is: Ctrl+C then copies it.
  const bool tabbed =
      event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
  // An existing selection is kept; only an empty one is replaced by the whole text.
  if (tabbed && selectable() && !hasSelectedText()) selectAll();
}

QSize TextLabel::minimumSizeHint() const {
  if (!elided_) return QLabel::minimumSizeHint();
  // Any width down to the ellipsis itself.
  const QFontMetrics metrics(font());
  // The minimum is one ellipsis wide and one line tall, so a layout may squeeze the label down to
  // just "…".
  return {metrics.horizontalAdvance(QStringLiteral("\u2026")), metrics.height()};
}

void TextLabel::paintEvent(QPaintEvent* event) {
  if (!elided_) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  const QRect area = contentsRect();
  // The text is cut at the content width. drawItemText uses foregroundRole, so tone colours set on
  // the palette still apply, and visualAlignment mirrors the alignment for right-to-left layouts.
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
  style()->drawItemText(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()),
                        palette(), isEnabled(), shown, foregroundRole());
}

}  // namespace velmorine::widgets
