// What previews of received files cost the window. A 16 MiB text: what the main thread spends
// attaching the document the worker built, beside taking the text in directly (the plain
// way); the ratio is printed after the runs. And the PDF bomb of a page 20 × 14,400 points,
// refused before anything is drawn, beside twenty A4 pages rendered within the bounds.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>

#include "Velmorine/library/document_previews.h"
#include "Velmorine/library/media_preview.h"
#include "Velmorine/transfer/content_failure.h"
#include "bench/support/ratio_reporter.h"

namespace velmorine::library {
namespace {

// 16 MiB of 80-character lines.
const QByteArray& text() {
  static const QByteArray bytes = [] {
    QByteArray made;
    const QByteArray line = QByteArray(79, 'x') + '\n';
    while (made.size() + line.size() <= (16 << 20)) made += line;
    return made;
  }();
  return bytes;
}

QByteArray pdf(QSizeF points, int pages) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  QPdfWriter writer(&buffer);
  writer.setPageSize(QPageSize(points, QPageSize::Point));
  QPainter painter(&writer);
  for (int page = 0; page < pages; ++page) {
    if (page > 0) writer.newPage();
    painter.drawText(QRect(0, 0, writer.width(), writer.height() / 4), Qt::AlignCenter,
                     QStringLiteral("Page %1").arg(page + 1));
  }
  painter.end();
  return data;
}

void BM_TextAttachedOnTheMainThread(benchmark::State& state) {
  QuickLookPreview preview;
  preview.resize(600, 300);
  for (auto _ : state) {
    state.PauseTiming();
    auto document = previewDocument(text());  // the worker's part
    state.ResumeTiming();
    preview.showText(std::move(document), QStringLiteral("log.txt"));
    state.PauseTiming();
    preview.clear();
    state.ResumeTiming();
  }
}

void BM_TextTakenInOnTheMainThread(benchmark::State& state) {
  QPlainTextEdit edit;
  edit.resize(600, 300);
  const QString plain = QString::fromUtf8(text());
  for (auto _ : state) {
    edit.setPlainText(plain);
    state.PauseTiming();
    edit.clear();
    state.ResumeTiming();
  }
}

void BM_PdfStripRefused(benchmark::State& state) {
  const QByteArray strip = pdf({20, 14400}, 1);
  for (auto _ : state) {
    try {
      renderPdfPages(strip);
    } catch (const transfer::ContentFailure&) {
    }
  }
}

void BM_PdfTwentyPagesRendered(benchmark::State& state) {
  const QByteArray pages = pdf({595, 842}, 20);
  for (auto _ : state) benchmark::DoNotOptimize(renderPdfPages(pages));
}

BENCHMARK(BM_TextAttachedOnTheMainThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TextTakenInOnTheMainThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PdfStripRefused)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PdfTwentyPagesRendered)->Unit(benchmark::kMillisecond)->UseRealTime();

using velmorine::bench::RatioReporter;

RatioReporter ratios() {
  return RatioReporter([](const RatioReporter& runs, std::ostream& out) {
    if (const double ratio =
            runs.timeRatio("BM_TextTakenInOnTheMainThread", "BM_TextAttachedOnTheMainThread");
        ratio > 0) {
      out << "16 MiB text, main thread: taken in / attached = " << ratio
          << " (target at least 3)\n";
    }
  });
}

}  // namespace
}  // namespace velmorine::library

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  auto reporter = velmorine::library::ratios();
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
