#pragma once

// The conversation pane's message list: the delegate that gives the list's item column its
// rows. Private to the pane's files.

#include <QLocale>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Velmorine/widgets/item_column.h"
#include "Velmorine/workspace/conversation_view.h"
#include "Velmorine/workspace/message_row.h"

namespace velmorine::workspace {

// The list's items as the column asks for them: index 0 is the header (the caption and the
// earlier-page button), then the conversation's items.
class ConversationView::Rows : public widgets::ItemColumn::Delegate {
 public:
  explicit Rows(ConversationView& view) : view_(view) {}

  QWidget* create(int kind, QWidget* parent) override;
  void show(QWidget* widget, std::size_t index, int width) override;
  int measure(std::size_t index, int width) override;
  // Only a card changes its height by itself, when its thumbnails arrive.
  std::optional<int> remeasure(std::size_t index, QWidget* widget, int width) override;
  static int cardHeight(QWidget* card, int width);
  std::pair<int, int> placement(std::size_t index, int width) override;
  MessageRow::Content content(const runtime::RuntimeMessage& message, int width);
  MessageRowLayout layout(const runtime::RuntimeMessage& message, int width);
  QWidget* transferMeasurer();

  // The snapshot the transfers of `items` refer to, and the one their messages refer to: an
  // earlier one while the message window stays as it was.
  std::shared_ptr<const runtime::RuntimeSnapshot> snapshot;
  std::shared_ptr<const runtime::RuntimeSnapshot> messagesSnapshot;
  std::uint64_t messagesStamp = 0;
  std::vector<ConversationItem> items;
  // This contact's transfers in the snapshot's order: where each stands in `items`, and its
  // stamp (0 when the snapshot had none).
  struct TransferSlot {
    std::size_t index;
    std::uint64_t stamp;
  };
  std::vector<TransferSlot> transferSlots;
  std::optional<std::string> language;
  QLocale locale;
  bool earlierShown = false;
  // The key the contact was trusted with when the rows were shown: the texts that came under
  // another are marked, so a decision on its key shows them anew.
  std::string trustedKey;
  int statusHeight = -1;
  int retryStatusHeight = -1;

 private:
  ConversationView& view_;
  MessageTextMeasure measure_;
  QWidget* measurer_ = nullptr;
};

}  // namespace velmorine::workspace
