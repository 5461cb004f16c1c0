/*
 * Builds the widget for one item of a transfer: a name label with a folder or document symbol and,
 * for image files, a thumbnail or a caption saying the preview is unavailable. The constructor and
 * update record the transfer's id, direction, state and receive entry, and canLoadThumbnail and
 * thumbnailKey are worked out from those. loadThumbnail looks in the shared cache first; on a miss
 * it posts a read to the thumbnail queue, whose result comes back on the main queue. A result is
 * applied only while the row still exists and still has the key it was requested for, and
 * showState then chooses between image and caption from thumbnail_ and unavailable_.
 */
#include "Velmorine/library/transfer_item_row.h"

#include <QVBoxLayout>

#include "Velmorine/library/file_kinds.h"
#include "Velmorine/library/fitted_thumbnail.h"
#include "Velmorine/library/received_listing.h"
#include "Velmorine/library/thumbnails.h"
#include "Velmorine/library/worker_read.h"
#include "Velmorine/transfer/content_failure.h"
#include "Velmorine/widgets/symbol_label.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/widgets/view_text.h"

namespace velmorine::library {

namespace {

// Splits on every slash and keeps empty pieces: "dir/sub/a.png" gives dir, sub, a.png, and "a//b"
// gives a, an empty piece, b. The last piece is taken when find returns npos, because substr with
// npos - start runs to the end.
std::vector<std::string> pathComponents(const std::string& path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    components.push_back(path.substr(start, slash - start));
    if (slash == std::string::npos) return components;
    start = slash + 1;
  }
}

}  // namespace

TransferItemRow::TransferItemRow(workspace::ViewEnvironment& environment,
                                 transfer::TransferDisplayItem item,
                                 const transfer::RuntimeTransfer& transfer,
                                 std::optional<store::ReceiveIndexEntry> received, QWidget* parent)
    : QWidget(parent),
      environment_(environment),
      item_(std::move(item)),
      transferID_(transfer.id),
      outgoing_(transfer.outgoing),
      state_(transfer.state),
      received_(std::move(received)),
      name_(new widgets::SymbolLabel(widgets::TextStyle::callout)),
      image_(new FittedThumbnail(kLargestThumbnailFrame)),
      unavailableText_(
          new widgets::TextLabel(widgets::TextStyle::caption, widgets::TextTone::secondary)) {
  setObjectName(QStringLiteral("transfer.item"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  column->addWidget(name_);
  column->addWidget(image_);
  column->addWidget(unavailableText_);

  const QString path = QString::fromStdString(item_.entry.path);
  name_->setContent(item_.entry.directory ? "folder" : "doc", path);
  name_->label()->setWrapping(true);
  name_->label()->setSelectable(true);
  name_->label()->setMaximumHeight(name_->label()->fontMetrics().lineSpacing() * 2 + 2);
  name_->setToolTip(widgets::escapedToolTip(path));
  image_->setObjectName(QStringLiteral("transfer.thumbnail"));
  image_->setAccessibleName(path);
  unavailableText_->setObjectName(QStringLiteral("transfer.thumbnailUnavailable"));
  // retranslate fills the caption before showState decides whether it is visible; loadedFor_
  // records the eligibility of this first attempt, which update compares against.
  retranslate();
  showState();
  loadedFor_ = canLoadThumbnail();
  loadThumbnail();
}

void TransferItemRow::update(transfer::TransferDisplayItem item,
                             const transfer::RuntimeTransfer& transfer,
                             std::optional<store::ReceiveIndexEntry> received) {
  // Both the rename test and the old key are taken before item_ is replaced, so that a change of
  // transfer, path or digest can still be detected.
  const bool renamed = item.entry.path != item_.entry.path;
  const std::string oldKey = thumbnailKey();
  item_ = std::move(item);
  transferID_ = transfer.id;
  outgoing_ = transfer.outgoing;
  state_ = transfer.state;
  received_ = std::move(received);
  if (renamed) {
    const QString path = QString::fromStdString(item_.entry.path);
    name_->setContent(item_.entry.directory ? "folder" : "doc", path);
    name_->setToolTip(widgets::escapedToolTip(path));
    image_->setAccessibleName(path);
  }
  const bool eligible = canLoadThumbnail();
  if (thumbnailKey() != oldKey) {
    // Another transfer's picture, or other contents: what was shown belongs to the old one.
    thumbnail_.reset();
    unavailable_ = false;
    showState();
  } else if (eligible == loadedFor_) {
    return;
  }
  loadedFor_ = eligible;
  loadThumbnail();
}

void TransferItemRow::retranslate() {
  unavailableText_->setText(environment_.text("library.previewUnavailable"));
}

bool TransferItemRow::canLoadThumbnail() const {
  // Outgoing items are read from their source in any state; incoming ones only once committed and
  // indexed as received.
  if (outgoing_) return true;
  return state_ == transfer::TransferState::committed && received_.has_value();
}

std::string TransferItemRow::thumbnailKey() const {
  // Without a digest the key ends at the second colon, so the same file with and without a known
  // digest gets two different keys.
  return transferID_ + ":" + item_.entry.path + ":" + item_.entry.sha256.value_or("");
}

void TransferItemRow::loadThumbnail() {
  // Directories and names of other kinds get neither thumbnail nor caption. Only the last path
  // component is judged, so "shots/a.png" is judged by "a.png".
  if (!canLoadThumbnail() || item_.entry.directory) return;
  const auto slash = item_.entry.path.rfind('/');
  const std::string name =
      slash == std::string::npos ? item_.entry.path : item_.entry.path.substr(slash + 1);
  if (fileKindOfName(name) != FileKind::image) return;
  const std::string key = thumbnailKey();
  const auto thumbnails = ChatThumbnails::shared();
  if (auto cached = thumbnails->cache.image(key)) {
    thumbnail_ = std::move(*cached);
    showState();
    return;
  }
  // The worker gets its own copy of the item, direction and receive entry, so later updates to the
  // row do not change what it reads.
  Source source{item_, outgoing_, received_};
  thumbnails->queue->post(
      [thumbnails, source = std::move(source), key, row = QPointer<TransferItemRow>(this)] {
        // The cache is checked again here because a row with the same key may have filled it while
        // this job was waiting.
        std::optional<QImage> image = thumbnails->cache.image(key);
        // Every failure reads the same to the user: the unavailable text.
        if (!image) {
          image = readOnWorker("transfer thumbnail", [&] { return thumbnailImage(source); });
        }
        thumbnails->main->post([thumbnails, key, image = std::move(image), row] {
          // The image is cached even when the row is gone, so a later row with the same key gets a
          // hit.
          if (image) thumbnails->cache.insert(*image, key);
          // A row reused for another item since shows nothing of this one.
          if (row && row->thumbnailKey() == key) row->applyThumbnailResult(image);
        });
      });
}

QImage TransferItemRow::thumbnailImage(const Source& source) {
  std::vector<std::uint8_t> bytes;
  // An outgoing item without a source bookmark falls through to the received container, and throws
  // when it has no receive entry either.
  if (source.outgoing && source.item.sourceBookmark) {
    bytes = readVerifiedSource(*source.item.sourceBookmark, source.item.entry);
  } else {
    if (!source.received) throw transfer::ContentFailure(transfer::ContentFailure::Case::access);
    const ReceivedAccess access(source.received->containerBookmark);
    const ReceivedNode node = fileNode(access, pathComponents(source.item.entry.path));
    bytes = readFile(access, node, static_cast<std::uint64_t>(kThumbnailDataLimit));
  }
  return makeThumbnail(bytes, kRowThumbnailPixels);
}

void TransferItemRow::applyThumbnailResult(std::optional<QImage> image) {
  if (image) {
    thumbnail_ = std::move(*image);
    unavailable_ = false;
  } else {
    // A failure keeps any thumbnail already held, and showState goes on showing it.
    unavailable_ = true;
  }
  showState();
}

void TransferItemRow::showState() {
  if (thumbnail_) {
    image_->setImage(*thumbnail_);
    image_->show();
    unavailableText_->hide();
  } else {
    image_->clearImage();
    image_->hide();
    // The caption appears only after a failed read, so an item still loading or not eligible shows
    // neither image nor caption.
    unavailableText_->setVisible(unavailable_);
  }
}

}  // namespace velmorine::library
