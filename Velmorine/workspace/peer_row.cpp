#include "Velmorine/workspace/peer_row.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include "Velmorine/widgets/symbols.h"
#include "Velmorine/widgets/text_styles.h"
#include "Velmorine/workspace/peer_status.h"

namespace velmorine::workspace {

namespace {

constexpr int kVerticalPadding = 7;
constexpr int kHorizontalPadding = 8;
constexpr int kIconColumn = 26;
constexpr int kSpacing = 10;
constexpr int kLineSpacing = 4;
constexpr int kBadgeHorizontal = 7;
constexpr int kBadgeVertical = 3;
constexpr int kPlaceholderPadding = 8;
constexpr int kMarkSpacing = 4;

QFont badgeFont(const QFont& base) {
  QFont font = widgets::fontFor(widgets::TextStyle::caption, base);
  font.setBold(true);
  return font;
}

QString badgeText(std::int64_t count) { return QString::number(count); }

}  // namespace

PeerRowContent peerRowContent(const runtime::RuntimePeer& peer, std::int64_t unread,
                              const SharedNames& shared, const ViewEnvironment& environment) {
  PeerRowContent content;
  content.symbol = peer.blocked ? std::string("hand.raised") : peer.symbolName();
  content.name = peerName(peer, environment);
  content.verified = showsVerified(peer);
  content.disambiguation = disambiguationLine(peer, shared, environment);
  const auto status = peerStatus(peer);
  content.status = environment.text(status.key);
  if (status.warning) content.statusSymbol = status.symbol;
  content.unread = unread;
  QStringList spoken{content.name};
  if (content.verified) spoken.push_back(environment.text("security.verified"));
  if (content.disambiguation) spoken.push_back(*content.disambiguation);
  spoken.push_back(content.status);
  if (unread >= 1) {
    content.unreadLabel =
        environment.text("peers.unread") + QStringLiteral(": ") + badgeText(unread);
    spoken.push_back(*content.unreadLabel);
  }
  content.accessibleText = spoken.join(QStringLiteral(", "));
  return content;
}

PeerRowDelegate::PeerRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QSize PeerRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  const QFont base = option.font;
  if (index.data(kPlaceholderRole).toBool()) {
    const QFontMetrics callout(widgets::fontFor(widgets::TextStyle::callout, base));
    const int lines = std::max(
        1,
        callout.boundingRect(
                   QRect(0, 0, std::max(40, option.rect.width() - 2 * kHorizontalPadding), 10000),
                   Qt::TextWordWrap, index.data(Qt::DisplayRole).toString())
                .height() /
            callout.lineSpacing());
    return {option.rect.width(), lines * callout.lineSpacing() + 2 * kPlaceholderPadding};
  }
  const auto content = index.data(kPeerContentRole).value<PeerRowContent>();
  const QFontMetrics body(base);
  const QFontMetrics caption(widgets::fontFor(widgets::TextStyle::caption, base));
  int height = body.height() + kLineSpacing + caption.height();
  if (content.disambiguation) height += kLineSpacing + caption.height();
  const int icon = QFontMetrics(widgets::fontFor(widgets::TextStyle::title3, base)).height();
  return {option.rect.width(), std::max(height, icon) + 2 * kVerticalPadding};
}

void PeerRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  QStyleOptionViewItem panel = option;
  initStyleOption(&panel, index);
  panel.text.clear();
  panel.icon = QIcon();
  const QStyle* style = option.widget != nullptr ? option.widget->style() : QApplication::style();
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, option.widget);

  const bool selected = option.state & QStyle::State_Selected;
  const QPalette::ColorGroup group =
      !(option.state & QStyle::State_Enabled)
          ? QPalette::Disabled
          : ((option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive);
  const QColor primary =
      option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::WindowText);
  QColor secondary = option.palette.color(group, QPalette::PlaceholderText);
  if (selected) {
    secondary = primary;
    secondary.setAlphaF(0.75);
  }
  const QRect area = option.rect.adjusted(kHorizontalPadding, 0, -kHorizontalPadding, 0);
  const QFont base = option.font;

  painter->save();
  if (index.data(kPlaceholderRole).toBool()) {
    painter->setFont(widgets::fontFor(widgets::TextStyle::callout, base));
    painter->setPen(option.palette.color(group, QPalette::PlaceholderText));
    painter->drawText(area.adjusted(0, kPlaceholderPadding, 0, -kPlaceholderPadding),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
    return;
  }

  const auto content = index.data(kPeerContentRole).value<PeerRowContent>();
  const QRect inner = area.adjusted(0, kVerticalPadding, 0, -kVerticalPadding);

  // Icon column.
  const int iconSide = QFontMetrics(widgets::fontFor(widgets::TextStyle::title3, base)).height();
  const QRect iconRect(inner.left() + (kIconColumn - iconSide) / 2,
                       inner.top() + (inner.height() - iconSide) / 2, iconSide, iconSide);
  widgets::paintSymbol(*painter, iconRect, content.symbol, style,
                       (option.state & QStyle::State_Enabled) ? QIcon::Normal : QIcon::Disabled);

  // Badge at the trailing edge.
  int textRight = inner.right();
  if (content.unread >= 1) {
    const QFont font = badgeFont(base);
    const QFontMetrics metrics(font);
    const QString text = badgeText(content.unread);
    const int height = metrics.height() + 2 * kBadgeVertical;
    const int width = std::max(height, metrics.horizontalAdvance(text) + 2 * kBadgeHorizontal);
    const QRect badge(inner.right() - width + 1, inner.top() + (inner.height() - height) / 2, width,
                      height);
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    painter->setBrush(selected ? option.palette.color(group, QPalette::HighlightedText)
                               : option.palette.color(group, QPalette::Highlight));
    painter->drawRoundedRect(QRectF(badge), height / 2.0, height / 2.0);
    painter->setFont(font);
    painter->setPen(
        option.palette.color(group, selected ? QPalette::Highlight : QPalette::HighlightedText));
    painter->drawText(badge, Qt::AlignCenter, text);
    textRight = badge.left() - kSpacing;
  }

  // Text column: name, the disambiguation line, the status.
  const int textLeft = inner.left() + kIconColumn + kSpacing;
  const int textWidth = std::max(0, textRight - textLeft + 1);
  const QFontMetrics body(base);
  const QFont captionFont = widgets::fontFor(widgets::TextStyle::caption, base);
  const QFontMetrics caption(captionFont);
  int lines = body.height() + kLineSpacing + caption.height();
  if (content.disambiguation) lines += kLineSpacing + caption.height();
  int y = inner.top() + (inner.height() - lines) / 2;
  painter->setFont(base);
  painter->setPen(primary);
  // A verified contact's name is followed by the verified mark, which a name cannot imitate.
  const int markSide = content.verified ? caption.height() : 0;
  const int nameWidth =
      content.verified ? std::max(0, textWidth - markSide - kMarkSpacing) : textWidth;
  const QString name = body.elidedText(content.name, Qt::ElideRight, nameWidth);
  painter->drawText(QRect(textLeft, y, nameWidth, body.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    name);
  if (content.verified) {
    const int nameRight = textLeft + std::min(nameWidth, body.horizontalAdvance(name));
    const QRect mark(nameRight + kMarkSpacing, y + (body.height() - markSide) / 2, markSide,
                     markSide);
    widgets::paintSymbol(*painter, mark, "checkmark.seal", style,
                         (option.state & QStyle::State_Enabled) ? QIcon::Normal : QIcon::Disabled);
  }
  y += body.height() + kLineSpacing;
  painter->setFont(captionFont);
  painter->setPen(secondary);
  if (content.disambiguation) {
    // The key's code ends the line and is what tells the rows apart: a long platform name gives
    // way first.
    painter->drawText(QRect(textLeft, y, textWidth, caption.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      caption.elidedText(*content.disambiguation, Qt::ElideMiddle, textWidth));
    y += caption.height() + kLineSpacing;
  }
  int statusLeft = textLeft;
  if (!content.statusSymbol.empty()) {
    const int side = caption.height();
    widgets::paintSymbol(*painter, QRect(textLeft, y, side, side), content.statusSymbol, style,
                         (option.state & QStyle::State_Enabled) ? QIcon::Normal : QIcon::Disabled);
    statusLeft += side + kMarkSpacing;
  }
  const int statusWidth = std::max(0, textWidth - (statusLeft - textLeft));
  painter->drawText(QRect(statusLeft, y, statusWidth, caption.height()),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    caption.elidedText(content.status, Qt::ElideRight, statusWidth));
  painter->restore();

  if (option.state & QStyle::State_HasFocus) {
    QStyleOptionFocusRect focus;
    focus.QStyleOption::operator=(option);
    focus.rect = option.rect.adjusted(1, 1, -1, -1);
    focus.backgroundColor =
        option.palette.color(group, selected ? QPalette::Highlight : QPalette::Window);
    style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, option.widget);
  }
}

}  // namespace velmorine::workspace
