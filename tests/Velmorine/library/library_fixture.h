#pragma once

// What the library's tests share: image files made on the spot, an executor that runs work only
// when the test says so, and received containers made in a temporary folder with their
// bookmarks.

#include <libheif/heif.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Velmorine/library/chat_thumbnails.h"
#include "Velmorine/store/store_document.h"
#include "Velmorine/transfer/attachment_preparation.h"
#include "Velmorine/transfer/content_digest.h"
#include "Velmorine/transfer/content_preparation.h"
#include "Velmorine/transfer/runtime_transfer.h"
#include "platform/bookmarks/bookmarks.h"

// Qt Multimedia's PulseAudio client keeps what libpulse allocated for a connection that failed
// (no sound server here), its FFmpeg backend keeps a few options of each player it made, the PDF
// library keeps a little of a document it could not parse, and the HEVC encoder that makes HEIC
// fixtures keeps its own tables; all are those libraries' own. Emitted in every test that
// includes this, which is one translation unit each.
extern "C" [[gnu::used]] inline const char* __lsan_default_suppressions() {
  return "leak:libpulse.so\nleak:libavutil.so\nleak:libQt6Pdf.so\nleak:libx265.so\n"
         // Per-thread data of glib and of the loader, seen as leaks by a check that leaves
         // thread-local storage out (the media preview test's).
         "leak:libglib-2.0.so\nleak:_dl_map_object_deps\nleak:_dlerror_run\n"
#ifdef VELMORINE_LEAK_CHECK_WITHOUT_TLS
         // The same for Qt's own per-thread data, made inside Qt Core for the backend's threads
         // and held only from their thread-local slots.
         "leak:libQt6Core.so\n"
#endif
      ;
}

namespace velmorine::library::testing {

using Bytes = std::vector<std::uint8_t>;

// Work waits until the test runs it, one item at a time, in order.
class ManualExecutor final : public transfer::Executor {
 public:
  void post(std::function<void()> work) override { queue.push_back(std::move(work)); }
  // Runs the oldest item; false when there was none.
  bool runOne() {
    if (queue.empty()) return false;
    auto work = std::move(queue.front());
    queue.pop_front();
    work();
    return true;
  }
  // Runs until nothing waits, work posted meanwhile included.
  void runAll() {
    while (runOne()) {
    }
  }
  std::deque<std::function<void()>> queue;
};

// The chat thumbnails of the process while it lives, decoding only when the test settles.
struct ManualChatThumbnails {
  ManualChatThumbnails() {
    thumbnails->queue = queue;
    thumbnails->main = main;
    ChatThumbnails::replaceShared(thumbnails);
  }
  ~ManualChatThumbnails() { ChatThumbnails::replaceShared(nullptr); }
  ManualChatThumbnails(const ManualChatThumbnails&) = delete;
  ManualChatThumbnails& operator=(const ManualChatThumbnails&) = delete;

  // Decodes what waits and lets the layouts it changed settle.
  void settle() {
    for (int round = 0; round < 4; ++round) {
      queue->runAll();
      main->runAll();
      QCoreApplication::processEvents();
    }
  }

  std::shared_ptr<ManualExecutor> queue = std::make_shared<ManualExecutor>();
  std::shared_ptr<ManualExecutor> main = std::make_shared<ManualExecutor>();
  std::shared_ptr<ChatThumbnails> thumbnails = std::make_shared<ChatThumbnails>();
};

inline Bytes bytesOf(const QByteArray& data) { return Bytes(data.begin(), data.end()); }

// An image of the size, its left half red and its right half blue.
inline QImage twoColourImage(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::blue);
  for (int y = 0; y < size.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < size.width() / 2; ++x) line[x] = qRgb(255, 0, 0);
  }
  return image;
}

// The image encoded in `format` ("png", "jpeg", "tiff", "bmp", "webp"); empty when the format
// cannot be written here.
inline Bytes encoded(const QImage& image, const char* format) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (!writer.write(image)) return {};
  return bytesOf(data);
}

// The image as a HEIC file, made with libheif's HEVC encoder; empty when there is none here.
inline Bytes heic(const QImage& image) {
  if (!heif_have_encoder_for_format(heif_compression_HEVC)) return {};
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_image* picture = nullptr;
  Bytes out;
  if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code ==
          heif_error_Ok &&
      heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                        &picture)
              .code == heif_error_Ok &&
      heif_image_add_plane(picture, heif_channel_interleaved, rgb.width(), rgb.height(), 8).code ==
          heif_error_Ok) {
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
    for (int y = 0; y < rgb.height(); ++y) {
      std::memcpy(plane + static_cast<std::ptrdiff_t>(y) * stride, rgb.constScanLine(y),
                  static_cast<std::size_t>(rgb.width()) * 3);
    }
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_writer writer{1, [](heif_context*, const void* data, std::size_t size, void* target) {
                         auto* bytes = static_cast<Bytes*>(target);
                         const auto* begin = static_cast<const std::uint8_t*>(data);
                         bytes->insert(bytes->end(), begin, begin + size);
                         return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
                       }};
    if (heif_context_encode_image(context, picture, encoder, nullptr, nullptr).code !=
            heif_error_Ok ||
        heif_context_write(context, &writer, &out).code != heif_error_Ok) {
      out.clear();
    }
  }
  if (picture != nullptr) heif_image_release(picture);
  if (encoder != nullptr) heif_encoder_release(encoder);
  heif_context_free(context);
  return out;
}

// A HEIC file whose stored size ("ispe") claims `width` × `height`: small bytes, a huge picture.
inline Bytes heicClaiming(const Bytes& small, std::uint32_t width, std::uint32_t height) {
  Bytes bomb = small;
  const std::string box = "ispe";
  const auto found = std::search(bomb.begin(), bomb.end(), box.begin(), box.end());
  if (found == bomb.end()) return {};
  auto at = found + 4 + 4;  // past the box type, version and flags
  for (const std::uint32_t value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) *at++ = static_cast<std::uint8_t>(value >> shift);
  }
  return bomb;
}

// A PDF of `pages` pages of `points` each, a line of text on every page.
inline Bytes pdfOf(QSizeF points, int pages = 1) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  {
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(points, QPageSize::Point));
    writer.setPageMargins(QMarginsF());
    QPainter painter(&writer);
    QFont font = painter.font();
    font.setPointSizeF(std::min(18.0, points.width() / 4));
    painter.setFont(font);
    for (int page = 0; page < pages; ++page) {
      if (page > 0) writer.newPage();
      painter.drawText(QRect(0, 0, writer.width(), writer.height() / 4), Qt::AlignCenter,
                       QStringLiteral("Page %1").arg(page + 1));
    }
  }
  return bytesOf(data);
}

// A 1 × 1 GIF (Qt writes none).
inline Bytes tinyGif() {
  static const unsigned char gif[] = {
      0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
      0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
      0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
  return Bytes(std::begin(gif), std::end(gif));
}

inline std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xffffffffu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A small PNG grown to exactly `total` bytes by a private ancillary chunk after its header.
inline Bytes paddedPng(std::size_t total) {
  Bytes png = encoded(twoColourImage({8, 8}), "png");
  const std::size_t afterHeader = 8 + 25;  // signature, IHDR chunk
  const std::size_t length = total - png.size() - 12;
  Bytes chunk;
  chunk.reserve(length + 12);
  for (int shift = 24; shift >= 0; shift -= 8)
    chunk.push_back(static_cast<std::uint8_t>(length >> shift));
  for (char c : std::string("prVt")) chunk.push_back(static_cast<std::uint8_t>(c));
  chunk.resize(chunk.size() + length, 0x20);
  const std::uint32_t crc = crc32(chunk.data() + 4, length + 4);
  for (int shift = 24; shift >= 0; shift -= 8)
    chunk.push_back(static_cast<std::uint8_t>(crc >> shift));
  png.insert(png.begin() + static_cast<std::ptrdiff_t>(afterHeader), chunk.begin(), chunk.end());
  return png;
}

// A small PNG whose header claims `width` × `height` pixels.
inline Bytes pngClaiming(std::uint32_t width, std::uint32_t height) {
  Bytes png = encoded(twoColourImage({8, 8}), "png");
  std::size_t at = 8 + 8;  // signature, IHDR length and type
  for (const std::uint32_t value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8)
      png[at++] = static_cast<std::uint8_t>(value >> shift);
  }
  const std::uint32_t crc = crc32(png.data() + 12, 17);
  at = 8 + 8 + 13;
  for (int shift = 24; shift >= 0; shift -= 8) png[at++] = static_cast<std::uint8_t>(crc >> shift);
  return png;
}

// A JPEG whose EXIF orientation says "turn 90° clockwise to show" (6).
inline Bytes jpegTurnedClockwise(QSize stored) {
  Bytes jpeg = encoded(twoColourImage(stored), "jpeg");
  const Bytes exif = {0xff, 0xe1, 0x00, 0x22, 'E',  'x',  'i',  'f',  0x00, 0x00, 'M',  'M',
                      0x00, 0x2a, 0x00, 0x00, 0x00, 0x08, 0x00, 0x01, 0x01, 0x12, 0x00, 0x03,
                      0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  jpeg.insert(jpeg.begin() + 2, exif.begin(), exif.end());
  return jpeg;
}

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
  writeFile(path, Bytes(text.begin(), text.end()));
}

// An outgoing source file written at `file`, with the item that preparation would have made of
// it under the relative `path`.
inline transfer::TransferDisplayItem outgoingItem(const std::filesystem::path& file,
                                                  const std::string& path, const Bytes& content) {
  writeFile(file, content);
  transfer::TransferDisplayItem made;
  made.entry.path = path;
  made.entry.size = content.size();
  transfer::ContentDigest digest;
  digest.update(content);
  made.entry.sha256 = digest.hexOfCopy();
  struct stat status {};
  ::stat(file.c_str(), &status);
  made.entry.modifiedUTC =
      transfer::iso8601Milliseconds(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
  made.sourceBookmark = platform::create_bookmark(file, true);
  return made;
}

// A sent batch of nine under `folder`: a 4000 × 3000 photograph, then eight notes, the order in
// which the card lists them.
inline transfer::RuntimeTransfer sentPhotoBatch(const std::filesystem::path& sources,
                                                const std::string& folder, std::string id,
                                                std::string contact) {
  transfer::RuntimeTransfer sent;
  sent.id = std::move(id);
  sent.contact = network::DeviceContact(network::DeviceID("wire-" + contact), contact);
  sent.state = transfer::TransferState::committed;
  sent.outgoing = true;
  sent.createdAt = store::Date{500};
  sent.items.push_back(outgoingItem(sources / "beach.png", folder + "/beach.png",
                                    encoded(twoColourImage({4000, 3000}), "png")));
  for (int i = 1; i < 9; ++i) {
    transfer::TransferDisplayItem note;
    note.entry.path = folder + "/notes about the trip, part " + std::to_string(i) + ".txt";
    note.entry.size = 2048;
    sent.items.push_back(note);
  }
  sent.name = folder;
  sent.itemCount = 9;
  sent.totalBytes = 3'400'000;
  sent.bytes = sent.totalBytes;
  return sent;
}

// The store's entry of a container folder.
inline store::ReceiveIndexEntry receivedEntry(const std::filesystem::path& container,
                                              const core::Uuid& id, double committedAt = 0) {
  store::ReceiveIndexEntry entry;
  entry.transferID = id;
  entry.containerBookmark = platform::create_bookmark(container, false);
  entry.committedAt = store::Date{committedAt};
  return entry;
}

}  // namespace velmorine::library::testing
