/*
 * Maps the symbol names the views use to icons. Lookups walk a constant table by name. symbolIcon
 * asks the desktop's icon theme for the row's freedesktop name. If the theme lacks it, it falls
 * back to a shape drawn once per name and cached, or else to the style's standard pixmap.
 * paintSymbol centres that icon in a rect at the device's pixel ratio, and scales up a picture
 * that is smaller on both sides. The colour overload paints glyph rows into an offscreen image and
 * tints every covered pixel to the text's colour. A name outside the table gives the style's file
 * icon.
 */
#include "Velmorine/widgets/symbols.h"

#include <QApplication>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <map>

namespace velmorine::widgets {

namespace {

// A pencil from the lower left (its point) to the upper right (its end), as the symbol of
// editing reads; Qt's styles have no picture of one.
void drawPencil(QPainter& painter, const QRectF& square, const QColor& colour) {
  // The pen, brush, transform and antialiasing all change below, so save and restore hand the
  // caller's painter back as it came.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  // The shape is drawn in a 16-unit square centred on the origin and turned 45 degrees
  // anticlockwise, so x from -8 to 8 runs along the pencil from its point at lower left. For a
  // 32-pixel square, one unit is 2 pixels.
  painter.translate(square.center());
  painter.rotate(-45);
  const qreal unit = std::min(square.width(), square.height()) / 16.0;
  painter.scale(unit, unit);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  // The point is a triangle from its tip at x = -8 to a base 4 units tall at x = -5.2. The body
  // runs from -4.4 to 4.8 and the end from 5.6 to 8, which leaves 0.8-unit gaps between the three
  // parts.
  QPainterPath point;
  point.moveTo(-8, 0);
  point.lineTo(-5.2, -2);
  point.lineTo(-5.2, 2);
  point.closeSubpath();
  painter.drawPath(point);
  painter.drawRect(QRectF(-4.4, -2, 9.2, 4));
  painter.drawRect(QRectF(5.6, -2, 2.4, 4));
  painter.restore();
}

// The rows are in name order, though the lookup does not rely on that: it walks from the first
// row, so of two rows with one name only the first would ever be found. Only pause.circle and
// pencil are glyphs, and only pencil has a drawn shape.
constexpr std::array kSymbols = {
    SymbolEntry{"arrow.clockwise", "view-refresh", QStyle::SP_BrowserReload},
    SymbolEntry{"arrow.down", "go-down", QStyle::SP_ArrowDown},
    SymbolEntry{"arrow.down.doc", "document-save", QStyle::SP_ArrowDown},
    SymbolEntry{"arrow.down.left", "go-down", QStyle::SP_ArrowDown},
    SymbolEntry{"arrow.up.arrow.down", "network-transmit-receive", QStyle::SP_ArrowUp},
    SymbolEntry{"arrow.up.arrow.down.circle", "network-idle", QStyle::SP_DriveNetIcon},
    SymbolEntry{"arrow.up.arrow.down.circle.fill", "mail-unread", QStyle::SP_MessageBoxInformation},
    SymbolEntry{"arrow.up.arrow.down.square.fill", "network-transmit-receive",
                QStyle::SP_DriveNetIcon},
    SymbolEntry{"arrow.up.doc", "document-send", QStyle::SP_ArrowUp},
    SymbolEntry{"arrow.up.right", "go-up", QStyle::SP_ArrowUp},
    SymbolEntry{"checkmark.seal", "emblem-default", QStyle::SP_DialogApplyButton},
    SymbolEntry{"chevron.up", "go-up", QStyle::SP_FileDialogToParent},
    SymbolEntry{"desktopcomputer", "computer", QStyle::SP_ComputerIcon},
    SymbolEntry{"doc", "text-x-generic", QStyle::SP_FileIcon},
    SymbolEntry{"ellipsis", "view-more", QStyle::SP_ToolBarVerticalExtensionButton},
    SymbolEntry{"ellipsis.circle", "view-more", QStyle::SP_ToolBarVerticalExtensionButton},
    SymbolEntry{"exclamationmark.shield", "security-low", QStyle::SP_MessageBoxWarning},
    SymbolEntry{"exclamationmark.triangle", "dialog-warning", QStyle::SP_MessageBoxWarning},
    SymbolEntry{"folder", "folder", QStyle::SP_DirIcon},
    SymbolEntry{"folder.badge.plus", "folder-new", QStyle::SP_FileDialogNewFolder},
    SymbolEntry{"hand.raised", "action-unavailable", QStyle::SP_BrowserStop},
    SymbolEntry{"lock.fill", "changes-prevent", QStyle::SP_DialogApplyButton},
    SymbolEntry{"lock.open", "changes-allow", QStyle::SP_DialogNoButton},
    SymbolEntry{"lock.shield", "security-high", QStyle::SP_MessageBoxInformation},
    SymbolEntry{"menubar.rectangle", "user-desktop", QStyle::SP_DesktopIcon},
    SymbolEntry{"network", "network-workgroup", QStyle::SP_DriveNetIcon},
    SymbolEntry{"paperclip", "mail-attachment", QStyle::SP_FileLinkIcon},
    SymbolEntry{"pause.circle", "media-playback-pause", QStyle::SP_MediaPause, true},
    SymbolEntry{"pencil", "document-edit", QStyle::SP_FileDialogDetailedView, true, drawPencil},
    SymbolEntry{"person.crop.circle.badge.questionmark", "dialog-question",
                QStyle::SP_MessageBoxQuestion},
    SymbolEntry{"rectangle.stack", "phone", QStyle::SP_DriveFDIcon},
    SymbolEntry{"sidebar.right", "sidebar-show-right", QStyle::SP_ToolBarHorizontalExtensionButton},
    SymbolEntry{"tray", "folder-download", QStyle::SP_DirIcon},
    SymbolEntry{"tray.full", "folder-download", QStyle::SP_DirIcon},
    SymbolEntry{"xmark", "window-close", QStyle::SP_TitleBarCloseButton},
    SymbolEntry{"xmark.circle.fill", "edit-delete", QStyle::SP_DialogCloseButton},
};

// The drawn symbols in the style's dark grey, as its own shapes come, at the sizes icons are
// asked for; made once.
QIcon drawnIcon(const SymbolEntry& entry) {
  // The keys are the table's own string_views over string literals, so they stay valid for the
  // program's life. operator[] inserts a null icon on the first call, and isNull tells that apart
  // from one already made.
  static std::map<std::string_view, QIcon> made;
  auto& icon = made[entry.symbol];
  if (!icon.isNull()) return icon;
  // Eight square pixmaps from 16 to 256 pixels, so that QIcon can pick the nearest size instead of
  // stretching one picture.
  for (const int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
    QPixmap pixmap(side, side);
    // A new QPixmap's contents are undefined, so it is cleared to transparent; only the drawn
    // shape then covers pixels.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    entry.drawn(painter, QRectF(0, 0, side, side), QColor(0x40, 0x40, 0x40));
    // The painter is ended before the pixmap is handed to the icon, because the pixmap is still
    // being painted until then.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

std::span<const SymbolEntry> symbolTable() { return kSymbols; }

const SymbolEntry* symbolEntry(std::string_view symbol) {
  // A linear search on the symbol field; nullptr for an unknown name, which symbolIcon checks
  // before using the row.
  const auto found = std::ranges::find(kSymbols, symbol, &SymbolEntry::symbol);
  return found == kSymbols.end() ? nullptr : &*found;
}

QIcon symbolIcon(std::string_view symbol, const QStyle* style) {
  // A null style means the application's style.
  if (style == nullptr) style = QApplication::style();
  const SymbolEntry* entry = symbolEntry(symbol);
  if (entry == nullptr) return style->standardIcon(QStyle::SP_FileIcon);
  // The fallback argument is built on every call, even when the theme has the name; this is why
  // drawn rows go through drawnIcon's cache rather than being painted again each time.
  return QIcon::fromTheme(
      QString::fromLatin1(entry->iconName.data(), entry->iconName.size()),
      entry->drawn != nullptr ? drawnIcon(*entry) : style->standardIcon(entry->fallback));
}

}  // namespace velmorine::widgets

namespace velmorine::widgets {

void paintSymbol(QPainter& painter, const QRect& rect, std::string_view symbol, const QStyle* style,
                 QIcon::Mode mode) {
  // With no active device, for example on an inactive painter, the ratio is taken as 1.
  const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
  // QIcon returns a pixmap no larger than asked, and a smaller one when it has no bigger picture;
  // the step below deals with that case.
  QPixmap pixmap = symbolIcon(symbol, style).pixmap(rect.size(), ratio, mode);
  if (pixmap.isNull()) return;
  const QSize wanted = rect.size() * ratio;
  // The picture is scaled only when both sides fall short. For example, a 16-pixel theme icon
  // asked to fill 24 logical pixels at ratio 2 (48 device pixels) is scaled to 48 and marked ratio
  // 2, so it still covers 24 logical pixels.
  if (pixmap.width() < wanted.width() && pixmap.height() < wanted.height()) {
    pixmap = pixmap.scaled(wanted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pixmap.setDevicePixelRatio(ratio);
  }
  // The picture is centred by its logical size: a 16-wide picture in a 24-wide rect starts 4
  // pixels in, and other proportions leave equal margins on the short side.
  const QSizeF shown = pixmap.deviceIndependentSize();
  const QPointF origin(rect.x() + (rect.width() - shown.width()) / 2.0,
                       rect.y() + (rect.height() - shown.height()) / 2.0);
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawPixmap(origin, pixmap);
  painter.restore();
}

void paintSymbol(QPainter& painter, const QRect& rect, std::string_view symbol, const QStyle* style,
                 QIcon::Mode mode, const QColor& glyphColour) {
  const SymbolEntry* entry = symbolEntry(symbol);
  // Unknown names and non-glyph rows are painted as ordinary icons, in their own colours.
  if (entry == nullptr || !entry->glyph) {
    paintSymbol(painter, rect, symbol, style, mode);
    return;
  }
  const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
  // The image is sized in device pixels and marked with the ratio. The inner paintSymbol reads the
  // same ratio from it, so the glyph is drawn at full resolution before it is tinted.
  QImage glyph(rect.size() * ratio, QImage::Format_ARGB32_Premultiplied);
  glyph.setDevicePixelRatio(ratio);
  glyph.fill(Qt::transparent);
  {
    // The braces end this painter before tintShape opens another on the same image, since Qt
    // allows only one active painter per paint device.
    QPainter shape(&glyph);
    // The rect starts at the origin because the image holds only this rect; the image is then
    // drawn back at rect's top left.
    paintSymbol(shape, QRect(QPoint(0, 0), rect.size()), symbol, style, mode);
  }
  tintShape(glyph, glyphColour);
  painter.drawImage(rect.topLeft(), glyph);
}

void tintShape(QImage& image, const QColor& colour) {
  // The SourceIn fill below works on alpha, so the image is converted first; the conversion
  // replaces the image with a converted copy.
  if (image.format() != QImage::Format_ARGB32_Premultiplied) {
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  QPainter painter(&image);
  // SourceIn gives each pixel the fill colour with alpha equal to the colour's alpha times the
  // pixel's own. An antialiased edge pixel at 50% coverage therefore stays at 50%, now in the new
  // colour.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), colour);
}

}  // namespace velmorine::widgets
