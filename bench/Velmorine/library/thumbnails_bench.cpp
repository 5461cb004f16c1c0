// A 4096 × 4096 JPEG photograph made into a 400-pixel thumbnail, beside decoding it whole and
// scaling the image down (the plain way); the ratio is printed after the runs.

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QRadialGradient>

#include "Velmorine/library/thumbnails.h"
#include "bench/support/ratio_reporter.h"

namespace velmorine::library {
namespace {

// Paints and JPEG-encodes the 4096 × 4096 image once, on first call, and every later call returns
// the same bytes, so both benches decode identical input and the encoding never lands in a timed
// loop.
const std::vector<std::uint8_t>& photo() {
  static const std::vector<std::uint8_t> bytes = [] {
    QImage image(4096, 4096, QImage::Format_RGB32);
    QPainter painter(&image);
    QRadialGradient gradient(2048, 2048, 2900);
    gradient.setColorAt(0, Qt::yellow);
    gradient.setColorAt(0.5, Qt::darkCyan);
    gradient.setColorAt(1, Qt::darkRed);
    painter.fillRect(image.rect(), gradient);
    // Adds 400 ellipse outlines at stepped positions; for example, i = 50 puts one at (4850 %
    // 4096, 2650) = (754, 2650).
    for (int i = 0; i < 400; ++i) painter.drawEllipse((i * 97) % 4096, (i * 53) % 4096, 60, 90);
    painter.end();
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.write(image);
    return std::vector<std::uint8_t>(data.begin(), data.end());
  }();
  return bytes;
}

void BM_Thumbnail(benchmark::State& state) {
  // After the first call, photo() only returns the cached reference, so each iteration times
  // makeThumbnail alone.
  for (auto _ : state) benchmark::DoNotOptimize(makeThumbnail(photo(), 400));
}

void BM_FullDecodeThenScaled(benchmark::State& state) {
  // Copied into a QByteArray once, before the loop, so the iterations time only the decode and the
  // scale.
  const QByteArray bytes(reinterpret_cast<const char*>(photo().data()),
                         static_cast<qsizetype>(photo().size()));
  for (auto _ : state) {
    QImage full = QImage::fromData(bytes);
    // The source is square, so keeping the aspect ratio yields 400 × 400.
    benchmark::DoNotOptimize(full.scaled(400, 400, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
}

BENCHMARK(BM_Thumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullDecodeThenScaled)->Unit(benchmark::kMillisecond)->UseRealTime();

using velmorine::bench::RatioReporter;

RatioReporter ratios() {
  return RatioReporter([](const RatioReporter& runs, std::ostream& out) {
    // The line is printed only when the ratio is positive.
    if (const double ratio = runs.timeRatio("BM_FullDecodeThenScaled", "BM_Thumbnail"); ratio > 0) {
      out << "full decode and scale / thumbnail = " << ratio << " (target at least 2)\n";
    }
  });
}

}  // namespace
}  // namespace velmorine::library

int main(int argc, char** argv) {
  // Set before QGuiApplication is built, so the runs need no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  auto reporter = velmorine::library::ratios();
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
