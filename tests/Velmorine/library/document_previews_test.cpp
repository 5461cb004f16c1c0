/*
 * Tests the library's document previews: PDF pages rendered to images within per-page and
 * per-document pixel limits, text broken into bounded lines, and preview documents built off the
 * main thread. Size and parse failures are checked through the ContentFailure case they throw, and
 * pixel bounds are checked against a table of page shapes and counts.
 */
#include "Velmorine/library/document_previews.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <thread>

#include "Velmorine/transfer/content_failure.h"
#include "tests/Velmorine/library/library_fixture.h"

namespace velmorine::library {
namespace {

using namespace testing;
using Case = transfer::ContentFailure::Case;

// Copies the fixture's byte vector into a QByteArray, which is the form the preview functions
// take.
QByteArray bytes(const Bytes& data) {
  return QByteArray(reinterpret_cast<const char*>(data.data()),
                    static_cast<qsizetype>(data.size()));
}

// Returns the case of a ContentFailure thrown by `work`, or nullopt when it returns normally; any
// other exception still propagates. It is also used for text previews.
std::optional<Case> pdfFailureOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const transfer::ContentFailure& failure) {
    return failure.failure();
  }
  return std::nullopt;
}

TEST(RenderPdfPages, PagesAreDrawnAtThePreviewWidthOnWhite) {
  const auto pages = renderPdfPages(bytes(pdfOf({595, 842}, 3)));
  ASSERT_EQ(pages.size(), 3u);
  for (const QImage& page : pages) {
    EXPECT_EQ(page.width(), kPreviewPageWidth);
    // The height follows the page's aspect ratio, so an A4 page of 595 × 842 points comes out
    // about 842/595 times the preview width, give or take one pixel of rounding.
    EXPECT_NEAR(page.height(), kPreviewPageWidth * 842 / 595, 1);
    // What the page leaves empty is paper, not the window's grey or transparency.
    EXPECT_EQ(page.pixel(page.width() - 5, page.height() - 5), qRgb(255, 255, 255));
  }
}

struct PdfPageCase {
  const char* name;
  QSizeF points;
  int pages;
  std::optional<Case> failure;
  // How many rendered pages are expected; a failing case expects zero.
  std::size_t shown;
};

class RenderPdfBounds : public ::testing::TestWithParam<PdfPageCase> {};

// Whatever the file asks, one page stays within its pixels and a preview within its own.
TEST_P(RenderPdfBounds, KeepThePixelBounds) {
  std::vector<QImage> pages;
  // When rendering throws, the assignment never happens, so `pages` stays empty and the expected
  // `shown` count of zero holds.
  const auto failure = pdfFailureOf(
      [&] { pages = renderPdfPages(bytes(pdfOf(GetParam().points, GetParam().pages))); });
  EXPECT_EQ(failure, GetParam().failure);
  EXPECT_EQ(pages.size(), GetParam().shown);
  std::int64_t pixels = 0;
  for (const QImage& page : pages) {
    EXPECT_LE(std::int64_t{page.width()} * page.height(), kPagePixelLimit);
    pixels += std::int64_t{page.width()} * page.height();
  }
  EXPECT_LE(pixels, kDocumentPixelLimit);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RenderPdfBounds,
    ::testing::Values(
        // 20 × 14,400 points: 720,000 pixels high at the preview's width.
        PdfPageCase{"strip", {20, 14400}, 1, Case::sizeLimit, 0},
        PdfPageCase{"fourStrips", {20, 14400}, 4, Case::sizeLimit, 0},
        // A wide, low page is a thin picture and harmless.
        PdfPageCase{"banner", {14400, 20}, 1, std::nullopt, 1},
        // Thirty A4 pages: at most twenty, and no more than the preview's pixels.
        PdfPageCase{"thirtyPages", {595, 842}, 30, std::nullopt, 11},
        PdfPageCase{"tallestAllowed", {1000, 4194}, 1, std::nullopt, 1}),
    [](const auto& row) { return std::string(row.param.name); });

// Both a truncated header and empty input end in the io case rather than an empty result.
TEST(RenderPdfPages, ADocumentWithoutPagesCannotBePreviewed) {
  EXPECT_EQ(pdfFailureOf([] { renderPdfPages(QByteArray("%PDF-1.4 broken")); }), Case::io);
  EXPECT_EQ(pdfFailureOf([] { renderPdfPages(QByteArray()); }), Case::io);
}

TEST(PreviewText, BreaksLongLinesIntoPiecesAndKeepsShortOnes) {
  EXPECT_EQ(previewText("one\ntwo\n"), QStringLiteral("one\ntwo\n"));
  // For example, 2 × kTextPieceLength + 10 'a's followed by "\nb" splits into pieces of
  // kTextPieceLength, kTextPieceLength and 10 characters, then "b": four lines in all.
  const QString shown = previewText(QByteArray(kTextPieceLength * 2 + 10, 'a') + "\nb");
  const QStringList lines = shown.split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[0].size(), kTextPieceLength);
  EXPECT_EQ(lines[1].size(), kTextPieceLength);
  EXPECT_EQ(lines[2].size(), 10);
  EXPECT_EQ(lines[3], QStringLiteral("b"));
  // Invalid UTF-8 shows as replacement characters, never as anything else.
  EXPECT_EQ(previewText(QByteArray("a\xff"
                                   "b")),
            QStringLiteral("a\uFFFDb"));
}

TEST(PreviewDocument, IsBuiltOnAWorkerAndHandedToTheMainThread) {
  std::shared_ptr<QTextDocument> document;
  std::thread worker([&] { document = previewDocument("one\ntwo"); });
  worker.join();
  ASSERT_NE(document, nullptr);
  // Although the document was built on the worker thread, it is owned by the application's main
  // thread once it is returned.
  EXPECT_EQ(document->thread(), QCoreApplication::instance()->thread());
  EXPECT_EQ(document->toPlainText(), QStringLiteral("one\ntwo"));
  EXPECT_EQ(document->blockCount(), 2);
}

TEST(PreviewText, MoreLinesThanTheBoundCannotBePreviewed) {
  // kTextLineLimit − 1 newlines still pass, while exactly kTextLineLimit newlines is the first
  // count refused with sizeLimit.
  EXPECT_NO_THROW(previewText(QByteArray(kTextLineLimit - 1, '\n')));
  EXPECT_EQ(pdfFailureOf([] { previewText(QByteArray(kTextLineLimit, '\n')); }), Case::sizeLimit);
}

}  // namespace
}  // namespace velmorine::library
