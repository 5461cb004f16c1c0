/*
 * Implements ReceivedBrowser's three asynchronous steps. open resolves the container on the worker
 * queue, load lists one sorted page of it, and previewSelection builds a preview of the selected
 * file. Each request increments a revision counter and posts work that captures the revision and a
 * QPointer. The main-queue callback drops its result when the browser is gone or the counter has
 * moved on. open and load share loadRevision_, previews use previewRevision_, and load calls
 * clearPreview, so a new listing also abandons a running preview. Worker tasks reach the thumbnail
 * cache and the read counter through shared_ptr copies, never through the browser's members.
 */
#include "Velmorine/library/received_browser.h"

#include <QPointer>
#include <variant>

#include "Velmorine/library/document_previews.h"
#include "Velmorine/library/media_check.h"
#include "Velmorine/library/sorted_listing.h"
#include "Velmorine/library/thumbnails.h"
#include "Velmorine/library/worker_read.h"
#include "Velmorine/transfer/content_failure.h"
#include "Velmorine/workspace/content_attachments.h"

namespace velmorine::library {

namespace {

using transfer::ContentFailure;

// The identity and times of a file, without its mode: a changed file gets another key.
std::string thumbnailKey(const transfer::SourceStamp& stamp) {
  // Joins device, inode, size, and modification and change times with colons, so a file rewritten
  // in place or replaced gets a different key.
  return std::to_string(stamp.device) + ":" + std::to_string(stamp.inode) + ":" +
         std::to_string(stamp.size) + ":" + std::to_string(stamp.modifiedSeconds) + ":" +
         std::to_string(stamp.modifiedNanos) + ":" + std::to_string(stamp.changedSeconds) + ":" +
         std::to_string(stamp.changedNanos);
}

}  // namespace

// A missing worker gets its own serial queue named "received-browser", and a missing main queue
// gets the interface's main queue executor.
ReceivedBrowser::ReceivedBrowser(Queues queues, QObject* parent)
    : QObject(parent),
      worker_(queues.worker ? std::move(queues.worker)
                            : transfer::makeSerialQueueExecutor("received-browser")),
      main_(queues.main ? std::move(queues.main) : workspace::mainQueueExecutor()) {}

ReceivedBrowser::~ReceivedBrowser() = default;

// Busy while either a listing or a preview is in flight.
void ReceivedBrowser::updateBusy() { busy_ = loading_ || previewing_; }

void ReceivedBrowser::setError(std::optional<std::string> key) {
  error_ = std::move(key);
  Q_EMIT changed();
}

void ReceivedBrowser::setSelected(std::optional<std::string> id) {
  selected_ = std::move(id);
  Q_EMIT changed();
}

// Searches only the current page, so an id that is not on this page gives no node.
const std::optional<ReceivedNode> ReceivedBrowser::selectedNode() const {
  if (!selected_) return std::nullopt;
  for (const auto& node : nodes_) {
    if (node.id() == *selected_) return node;
  }
  return std::nullopt;
}

void ReceivedBrowser::open(const store::ReceiveIndexEntry& entry) {
  // Incrementing the revision here makes any listing still in flight stale before the state is
  // cleared.
  const std::uint64_t revision = ++loadRevision_;
  loading_ = true;
  clearPreview();
  error_.reset();
  nodes_.clear();
  path_.clear();
  offset_ = 0;
  selected_.reset();
  access_.reset();
  Q_EMIT changed();
  worker_->post([bookmark = entry.containerBookmark, revision, main = main_,
                 self = QPointer<ReceivedBrowser>(this)] {
    // Unresolvable, stale or unopenable: the container is missing.
    const auto access = [&] { return std::make_shared<ReceivedAccess>(bookmark); };
    std::shared_ptr<ReceivedAccess> opened =
        readOnWorker("received container", access).value_or(nullptr);
    main->post([self, revision, opened = std::move(opened)] {
      if (!self || self->loadRevision_ != revision) return;
      if (!opened) {
        self->loading_ = false;
        self->updateBusy();
        self->error_ = kMissingText;
        Q_EMIT self->changed();
        return;
      }
      self->access_ = opened;
      // load increments the revision again, so its listing supersedes this open callback.
      self->load(std::nullopt, 0);
    });
  });
}

void ReceivedBrowser::load(std::optional<std::vector<std::string>> path, std::int64_t offset) {
  if (!access_) return;
  const std::uint64_t revision = ++loadRevision_;
  if (path) path_ = std::move(*path);
  // A negative offset is read as 0.
  offset_ = std::max<std::int64_t>(offset, 0);
  loading_ = true;
  clearPreview();
  error_.reset();
  selected_.reset();
  Q_EMIT changed();
  // Path, offset and locale are copied at post time, so later changes cannot alter this listing.
  worker_->post([access = access_, components = path_, at = offset_, locale = locale_, revision,
                 main = main_, self = QPointer<ReceivedBrowser>(this)] {
    // Only a ContentFailure thrown by sortedPage replaces the page. Every failure case is then
    // shown the same way, as missing.
    std::variant<ReceivedPage, ContentFailure> result = ContentFailure(ContentFailure::Case::io);
    try {
      result = sortedPage(*access, components, at, kPageSize, locale);
    } catch (const ContentFailure& failure) {
      result = failure;
    }
    main->post([self, revision, result = std::move(result)]() mutable {
      if (!self || self->loadRevision_ != revision) return;
      self->loading_ = false;
      self->updateBusy();
      if (auto* page = std::get_if<ReceivedPage>(&result)) {
        self->nodes_ = std::move(page->nodes);
        self->hasMore_ = page->hasMore;
      } else {
        self->nodes_.clear();
        self->hasMore_ = false;
        self->error_ = kMissingText;
      }
      Q_EMIT self->changed();
    });
  });
}

void ReceivedBrowser::clearPreview() {
  // Incrementing this revision makes any preview still running drop its result on arrival.
  ++previewRevision_;
  previewing_ = false;
  updateBusy();
  preview_.reset();
  quickLookURL_.reset();
  quickLookDocument_.reset();
  quickLookPages_.clear();
  quickLookKind_ = FileKind::none;
  Q_EMIT changed();
}

void ReceivedBrowser::previewSelection() {
  const auto node = selectedNode();
  if (loading_ || !access_ || !node || node->directory) return;
  const std::uint64_t revision = ++previewRevision_;
  preview_.reset();
  quickLookURL_.reset();
  quickLookDocument_.reset();
  quickLookPages_.clear();
  quickLookKind_ = FileKind::none;
  error_.reset();
  previewing_ = true;
  // busy_ is set directly because previewing_ alone already implies it.
  busy_ = true;
  Q_EMIT changed();
  // The cache and read counter travel as shared_ptr copies, so they stay valid for the task even
  // if the browser is destroyed first.
  worker_->post([access = access_, node = *node, cache = cache_, reads = imageReads_, revision,
                 main = main_, self = QPointer<ReceivedBrowser>(this)] {
    // Changed, unsupported, too large or undecodable: the preview is unavailable.
    std::optional<Preview> built = readOnWorker(
        "received preview", [&] { return buildPreview(*access, node, *cache, *reads); });
    main->post([self, revision, built = std::move(built)]() mutable {
      // Only the preview revision is checked; a new load makes this result stale through
      // clearPreview.
      if (!self || self->previewRevision_ != revision) return;
      self->previewing_ = false;
      self->updateBusy();
      if (built) {
        self->preview_ = std::move(built->image);
        self->quickLookURL_ = std::move(built->url);
        self->quickLookDocument_ = std::move(built->document);
        self->quickLookPages_ = std::move(built->pages);
        self->quickLookKind_ = built->kind;
      } else {
        self->error_ = kPreviewUnavailableText;
      }
      Q_EMIT self->changed();
    });
  });
}

ReceivedBrowser::Preview ReceivedBrowser::buildPreview(const ReceivedAccess& access,
                                                       const ReceivedNode& node,
                                                       ThumbnailCache& cache,
                                                       std::atomic<int>& imageReads) {
  // The URL is verified first for every kind, so a missing or changed file throws before anything
  // is read.
  const transfer::ContentUrl url = access.verifiedURL(node);
  const FileKind kind = fileKindOfName(node.name);
  Preview preview;
  preview.kind = kind;
  switch (kind) {
    case FileKind::image: {
      const std::string key = thumbnailKey(node.stamp);
      // A cache hit returns without counting a read, which is what imageReads() reports.
      if (auto cached = cache.image(key)) {
        preview.image = std::move(*cached);
        return preview;
      }
      ++imageReads;
      // Reads at most kThumbnailDataLimit bytes before decoding a thumbnail of at most
      // kLargestThumbnail.
      const auto bytes = readFile(access, node, static_cast<std::uint64_t>(kThumbnailDataLimit));
      QImage image = makeThumbnail(bytes, kLargestThumbnail);
      cache.insert(image, key);
      preview.image = std::move(image);
      return preview;
    }
    case FileKind::movie:
    case FileKind::audio:
      // The player gets only a file whose streams open and whose frames fit.
      switch (checkMedia(url.path())) {
        case MediaCheck::fits:
          preview.url = url;
          return preview;
        case MediaCheck::tooLarge:
          throw ContentFailure(ContentFailure::Case::sizeLimit);
        case MediaCheck::unreadable:
          throw ContentFailure(ContentFailure::Case::io);
      }
      break;
    case FileKind::plainText:
    case FileKind::pdf: {
      // Files over 16 MiB (16,777,216 bytes) fail with sizeLimit before any byte is read.
      if (node.size > kQuickLookLimit) throw ContentFailure(ContentFailure::Case::sizeLimit);
      const auto read = readFile(access, node, kQuickLookLimit);
      const QByteArray bytes(reinterpret_cast<const char*>(read.data()),
                             static_cast<qsizetype>(read.size()));
      preview.url = url;
      if (kind == FileKind::pdf) {
        preview.pages = renderPdfPages(bytes);
      } else {
        preview.document = previewDocument(bytes);
      }
      return preview;
    }
    case FileKind::none:
    case FileKind::other:
      break;
  }
  // Kinds with no preview, and a media check that matched none of its cases, end up here as
  // unsupportedNode.
  throw ContentFailure(ContentFailure::Case::unsupportedNode);
}

}  // namespace velmorine::library
