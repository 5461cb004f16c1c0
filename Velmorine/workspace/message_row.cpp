/*
 * Lays out message rows by hand. MessageTextMeasure measures a text off screen with one reused
 * QTextDocument set up exactly like a row's text view, giving a MessageRowLayout before any row
 * exists. MessageRow receives that layout through setContent, and place() positions the bubble,
 * the text and the status line from it on every content change and resize. statusHeight measures
 * the status line the same way, so the conversation can add it to the layout first. The
 * measurement and the views must keep the same font and text options, or the text is clipped or
 * leaves gaps.
 */
#include "Velmorine/workspace/message_row.h"

#include <QContextMenuEvent>
#include <QPushButton>
#include <QTextEdit>
#include <QTextOption>
#include <algorithm>
#include <cmath>

#include "Velmorine/widgets/accessible_surface.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/widgets/view_text.h"

namespace velmorine::workspace {

namespace {

constexpr int kStatusSpacing = 8;

// Both the measuring document and every row's document go through this, so that zero margin and
// breaking inside long words give the same sizes in both.
void configure(QTextDocument& document) {
  document.setDocumentMargin(0);
  QTextOption option = document.defaultTextOption();
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  document.setDefaultTextOption(option);
}

}  // namespace

MessageTextMeasure::MessageTextMeasure() { configure(document_); }

MessageRowLayout MessageTextMeasure::layout(const QString& text, const QFont& font, int rowWidth,
                                            int statusHeight) {
  // The widest the text may be. For a 400-pixel row it is 400 - 50 - 2 * 12 = 326; a row narrower
  // than 74 pixels still gets a width of 1.
  const int greatest =
      std::max(1, rowWidth - MessageRowLayout::kFreeSide - 2 * MessageRowLayout::kPadding);
  document_.setDefaultFont(font);
  document_.setPlainText(text);
  document_.setTextWidth(greatest);
  // After the width is set, idealWidth is the widest wrapped line. Rounding up and clamping to
  // 1..greatest gives even an empty text a width. For example, 80.3 becomes 81, which makes a
  // bubble 105 wide.
  const int ideal = static_cast<int>(std::ceil(document_.idealWidth()));
  MessageRowLayout layout;
  layout.textWidth = std::clamp(ideal, 1, greatest);
  // At the widest line's width the lines break where they broke at the greatest width, so the
  // height stands.
  layout.textHeight = static_cast<int>(std::ceil(document_.size().height()));
  layout.statusHeight = statusHeight;
  return layout;
}

MessageRow::MessageRow(ViewEnvironment& environment, bool outgoing, QWidget* parent, bool otherKey)
    : QWidget(parent),
      outgoing_(outgoing),
      bubble_(new widgets::SurfaceFrame(environment,
                                        outgoing   ? widgets::SurfaceKind::outgoing
                                        : otherKey ? widgets::SurfaceKind::warning
                                                   : widgets::SurfaceKind::neutral,
                                        12, false, this)),
      text_(new QTextEdit(bubble_)),
      time_(
          new widgets::TextLabel(widgets::TextStyle::caption, widgets::TextTone::secondary, this)),
      delivery_(
          new widgets::TextLabel(widgets::TextStyle::caption, widgets::TextTone::secondary, this)),
      retry_(new QPushButton(this)) {
  // Outgoing takes precedence, so otherKey changes the bubble and the object name only for a
  // received message.
  setObjectName(outgoing   ? QStringLiteral("message.outgoing")
                : otherKey ? QStringLiteral("message.otherKey")
                           : QStringLiteral("message.incoming"));
  text_->setObjectName(QStringLiteral("message.text"));
  text_->setReadOnly(true);
  text_->setAcceptRichText(false);
  text_->setFrameShape(QFrame::NoFrame);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Selecting starts with a click; Tab passes the conversation's many texts by.
  text_->setFocusPolicy(Qt::ClickFocus);
  // The row's own menu stands in for the text view's.
  text_->setContextMenuPolicy(Qt::NoContextMenu);
  text_->setLineWrapMode(QTextEdit::WidgetWidth);
  configure(*text_->document());
  QPalette palette = text_->palette();
  // A transparent base, with no filling of the viewport, lets the bubble's surface show behind the
  // text.
  palette.setColor(QPalette::Base, Qt::transparent);
  text_->setPalette(palette);
  text_->viewport()->setAutoFillBackground(false);
  time_->setObjectName(QStringLiteral("message.time"));
  delivery_->setObjectName(QStringLiteral("message.delivery"));
  if (otherKey) delivery_->setWeight(QFont::DemiBold);
  retry_->setObjectName(QStringLiteral("message.retry"));
  retry_->setFocusPolicy(Qt::TabFocus);
  retry_->hide();
  connect(retry_, &QPushButton::clicked, this, [this] {
    // When no handler is set, the click does nothing.
    if (onRetry) onRetry();
  });
}

// The temporary label and button are hidden and destroyed on return. Only their size hints are
// taken: one caption line of "0", or the taller of that and a button, when withRetry is set.
int MessageRow::statusHeight(QWidget* context, bool withRetry) {
  // Made where rows are made, so that they take the same fonts and style.
  widgets::TextLabel label(widgets::TextStyle::caption, widgets::TextTone::secondary, context);
  label.hide();
  label.setText(QStringLiteral("0"));
  int height = label.sizeHint().height();
  if (withRetry) {
    QPushButton button(QStringLiteral("0"), context);
    button.hide();
    height = std::max(height, button.sizeHint().height());
  }
  return height;
}

void MessageRow::setContent(const Content& content) {
  layout_ = content.layout;
  // The text is replaced only when it differs, so an update with the same text keeps the user's
  // selection.
  if (text_->toPlainText() != content.text) {
    text_->setPlainText(content.text);
  }
  time_->setText(content.time);
  delivery_->setText(content.delivery);
  // place() counts the retry button only when it is visible here, so visibility must be set before
  // place() runs.
  retry_->setVisible(!content.retry.isEmpty());
  if (!content.retry.isEmpty()) retry_->setText(widgets::buttonTitle(content.retry));
  place();
}

void MessageRow::place() {
  const int width = this->width();
  const int bubbleWidth = layout_.bubbleWidth();
  // An outgoing bubble sits at the right edge, pinned at 0 when the row is narrower than the
  // bubble.
  const int bubbleX = outgoing_ ? std::max(0, width - bubbleWidth) : 0;
  bubble_->setGeometry(bubbleX, 0, bubbleWidth, layout_.bubbleHeight());
  // The text view is a child of the bubble, so this position is inside the bubble, one padding in
  // from its corner.
  text_->setGeometry(MessageRowLayout::kPadding, MessageRowLayout::kPadding, layout_.textWidth,
                     layout_.textHeight);

  // The status line starts one gap below the bubble, which adds up to MessageRowLayout::height().
  const int statusTop = layout_.bubbleHeight() + MessageRowLayout::kStatusGap;
  std::vector<QWidget*> line{time_, delivery_};
  if (retry_->isVisibleTo(this)) line.push_back(retry_);
  int lineWidth = 0;
  for (QWidget* part : line) lineWidth += part->sizeHint().width();
  lineWidth += kStatusSpacing * static_cast<int>(line.size() - 1);
  int x = outgoing_ ? std::max(0, width - lineWidth) : 0;
  for (QWidget* part : line) {
    const QSize hint = part->sizeHint();
    // Each part is centred in the measured status height; a part taller than that height starts
    // above it.
    const int y = statusTop + (layout_.statusHeight - hint.height()) / 2;
    part->setGeometry(x, y, hint.width(), hint.height());
    x += hint.width() + kStatusSpacing;
  }
}

// A resize only moves the parts. The sizes stay as the last layout gave them until setContent
// brings a new one.
void MessageRow::resizeEvent(QResizeEvent*) { place(); }

void MessageRow::contextMenuEvent(QContextMenuEvent* event) {
  // The event is accepted even without a handler, so it does not reach the parent.
  if (onContextMenu) onContextMenu(event->globalPos());
  event->accept();
}

}  // namespace velmorine::workspace
