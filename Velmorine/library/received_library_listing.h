#pragma once

// The received library's list of one folder page: a row per node (folders and files with their
// sizes), kept in step with the browser's nodes and selection.

#include <optional>
#include <string>
#include <vector>

#include "Velmorine/library/received_listing.h"

class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace velmorine::library {

class ReceivedLibraryListing {
 public:
  // `view` lends its style, palette and font to the rows.
  explicit ReceivedLibraryListing(QWidget* view);

  QTreeWidget* widget() const { return tree_; }
  // True while the list changes its rows or selection itself, so that its signals are not
  // taken for the user's.
  bool updating() const { return updating_; }

  // Lists the nodes again when they changed, then selects the row of `selected` alone.
  void show(const std::vector<ReceivedNode>& nodes, const std::optional<std::string>& selected,
            const std::string& language);
  // The rows already listed, their sizes written again in the language's digits and units.
  void retranslate(const std::string& language);

  // The node identifier of a row, and of the selected row.
  static std::string idOf(const QTreeWidgetItem* item);
  std::optional<std::string> selectedID() const;

 private:
  void rebuild(const std::vector<ReceivedNode>& nodes, const std::string& language);

  QWidget* view_;
  QTreeWidget* tree_;
  std::vector<ReceivedNode> listed_;
  bool updating_ = false;
};

}  // namespace velmorine::library
