#pragma once

// Text and PDF files made ready for their preview on a worker queue, within fixed bounds: a
// peer's file decides neither how many pixels nor how many text blocks the preview holds. What
// does not fit the bounds cannot be previewed.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QTextDocument>
#include <cstdint>
#include <memory>
#include <vector>

namespace velmorine::library {

// Pages are rendered this wide, on white.
inline constexpr int kPreviewPageWidth = 1000;
// One page at that width; a page whose shape asks for more (a strip 20 points wide and
// 14,400 high, say) cannot be previewed.
inline constexpr std::int64_t kPagePixelLimit = 4'194'304;
// All pages of one preview together; pages past it are left out.
inline constexpr std::int64_t kDocumentPixelLimit = 16'777'216;
inline constexpr int kGreatestPageCount = 20;
// Lines of a text preview; a text with more cannot be previewed.
inline constexpr qsizetype kTextLineLimit = 262'144;
// Longer lines are shown in pieces of this many characters, each laid out on its own.
inline constexpr qsizetype kTextPieceLength = 4096;

// The first pages, at most 20 and at most the document's pixels, each at the preview width on
// white. Throws ContentFailure sizeLimit for a page beyond the page bound, io for a document
// with no page to show.
std::vector<QImage> renderPdfPages(const QByteArray& document);

// The text as shown: UTF-8 (invalid sequences as replacement characters), lines longer than
// a piece broken into pieces. Throws ContentFailure sizeLimit beyond the line bound.
QString previewText(const QByteArray& bytes);

// The text as a document ready for the preview, built where this runs (taking in megabytes of
// text stalls a window for a second) and handed to the application's main thread.
std::shared_ptr<QTextDocument> previewDocument(const QByteArray& bytes);

}  // namespace velmorine::library
