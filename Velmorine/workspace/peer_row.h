#pragma once

// One peer of the sidebar's list: its platform symbol (a raised hand when blocked), its name with
// a mark when the user verified its key, a line that tells apart peers whose names read alike,
// its status (after a warning symbol while a changed key waits for the user), and an unread
// badge. The row is one list item painted by PeerRowDelegate, with one accessible text for all
// of it.

#include <QString>
#include <QStyledItemDelegate>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Velmorine/runtime/runtime_snapshot.h"
#include "Velmorine/workspace/peer_identity.h"
#include "Velmorine/workspace/view_environment.h"

namespace velmorine::workspace {

struct PeerRowContent {
  std::string symbol;
  QString name;
  bool verified = false;
  std::optional<QString> disambiguation;
  QString status;
  // Drawn before the status: the status asks the user to decide something.
  std::string statusSymbol;
  std::int64_t unread = 0;
  // "peers.unread: <count>" when there is a badge.
  std::optional<QString> unreadLabel;
  // Everything the row shows, for assistive technology.
  QString accessibleText;
};

PeerRowContent peerRowContent(const runtime::RuntimePeer& peer, std::int64_t unread,
                              const SharedNames& shared, const ViewEnvironment& environment);

// Data roles of the peer list's items.
enum PeerListRole {
  kPeerIDRole = Qt::UserRole + 1,  // the contact identifier, empty for the placeholder row
  kPeerContentRole,                // a PeerRowContent
  kPlaceholderRole,                // true for the row shown while there are no peers
};

class PeerRowDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit PeerRowDelegate(QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace velmorine::workspace

Q_DECLARE_METATYPE(velmorine::workspace::PeerRowContent)
