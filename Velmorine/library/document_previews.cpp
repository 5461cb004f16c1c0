/*
 * Turns a PDF's bytes into page images of one fixed width on white, and a text's bytes into a
 * string or a plain-text document for a read-only editor, all within the bounds the header
 * declares. renderPdfPages loads the PDF from an in-memory buffer and walks its pages in order,
 * keeping a running total of pixels drawn. previewDocument builds on previewText, which splits
 * over-long lines into pieces. Every failure leaves as a ContentFailure exception.
 */
#include "Velmorine/library/document_previews.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QPainter>
#include <QPdfDocument>
#include <algorithm>
#include <cmath>

#include "Velmorine/transfer/content_failure.h"

namespace velmorine::library {

namespace {

using transfer::ContentFailure;
using Case = ContentFailure::Case;

}  // namespace

std::vector<QImage> renderPdfPages(const QByteArray& document) {
  // QBuffer takes a pointer to a non-const array, so the caller's bytes are copied first.
  QByteArray data = document;
  QBuffer buffer(&data);
  if (!buffer.open(QIODevice::ReadOnly)) throw ContentFailure(Case::io);
  QPdfDocument pdf;
  pdf.load(&buffer);
  std::vector<QImage> pages;
  std::int64_t spent = 0;
  const int count = std::min(pdf.pageCount(), kGreatestPageCount);
  for (int index = 0; index < count; ++index) {
    const QSizeF points = pdf.pagePointSize(index);
    // Zero, negative, NaN or infinite page sizes skip the page rather than fail the document.
    if (!(points.width() > 0) || !(points.height() > 0) || !std::isfinite(points.width()) ||
        !std::isfinite(points.height())) {
      continue;
    }
    // The height follows the page's shape; the bound is checked before anything is drawn.
    const double height = std::ceil(kPreviewPageWidth * points.height() / points.width());
    // The limit divides to 4194 rows (integer division), so any page taller than 4194 pixels at
    // the preview width throws.
    if (height > static_cast<double>(kPagePixelLimit / kPreviewPageWidth)) {
      throw ContentFailure(Case::sizeLimit);
    }
    const QSize size(kPreviewPageWidth, std::max(1, static_cast<int>(height)));
    const std::int64_t pixels = std::int64_t{size.width()} * size.height();
    // Once the total would pass the bound, this page and all later ones are dropped: Letter pages
    // of 1,295,000 pixels fit twelve times (15,540,000), and a thirteenth would reach 16,835,000.
    if (spent + pixels > kDocumentPixelLimit) break;
    spent += pixels;
    const QImage drawn = pdf.render(index, size);
    // Pages are paper: what the page leaves transparent is white, as in any viewer.
    QImage page(size, QImage::Format_RGB32);
    page.fill(Qt::white);
    if (!drawn.isNull()) {
      QPainter painter(&page);
      painter.drawImage(0, 0, drawn);
    }
    pages.push_back(std::move(page));
  }
  // The error is io when no page was drawn: nothing loaded, no pages, or every page skipped.
  if (pages.empty()) throw ContentFailure(Case::io);
  return pages;
}

QString previewText(const QByteArray& bytes) {
  // Newlines are counted on the raw bytes before decoding; limit newlines already make limit + 1
  // lines.
  if (bytes.count('\n') >= kTextLineLimit) throw ContentFailure(Case::sizeLimit);
  const QString text = QString::fromUtf8(bytes);
  QString shown;
  // Leaves room for one inserted newline per piece.
  shown.reserve(text.size() + text.size() / kTextPieceLength + 1);
  qsizetype lineLength = 0;
  // Lengths count UTF-16 units, and a low surrogate never starts a piece, so a pair is not split
  // and a piece may run to 4097 units.
  for (const QChar c : text) {
    if (c == QLatin1Char('\n')) {
      lineLength = 0;
    } else if (lineLength >= kTextPieceLength && !c.isLowSurrogate()) {
      // One block is laid out as a whole: a line of megabytes would stall the window.
      shown.append(QLatin1Char('\n'));
      lineLength = 0;
    }
    if (c != QLatin1Char('\n')) ++lineLength;
    shown.append(c);
  }
  return shown;
}

std::shared_ptr<QTextDocument> previewDocument(const QByteArray& bytes) {
  const QString text = previewText(bytes);
  auto document = std::make_shared<QTextDocument>();
  document->setUndoRedoEnabled(false);
  document->setPlainText(text);
  if (auto* application = QCoreApplication::instance()) {
    document->moveToThread(application->thread());
  }
  return document;
}

}  // namespace velmorine::library
