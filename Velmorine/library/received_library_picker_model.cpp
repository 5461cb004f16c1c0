#include "Velmorine/library/received_library_picker_model.h"

#include <QStringList>
#include <algorithm>
#include <cctype>

#include "Velmorine/library/view_formats.h"
#include "Velmorine/workspace/peer_identity.h"

namespace velmorine::library {

namespace {

// Names of a batch in its picker label; more are left to an ellipsis.
constexpr std::size_t kLabelNames = 2;

double committedTime(const store::ReceiveIndexEntry& entry) {
  return entry.committedAt.timeIntervalSinceReferenceDate;
}

QString shortIdentifier(const core::Uuid& id) {
  return QString::fromStdString(id.to_string()).toUpper().left(8);
}

}  // namespace

// The store keeps the entries in the order they were recorded, removing some and appending
// others, so a list of the same length with the same first and last entries lists the same
// batches (a reconnected batch changes only its bookmark, which the picker does not show).
bool ReceivedPickerModel::sameEnds(const std::vector<store::ReceiveIndexEntry>& received) const {
  if (received.size() != receivedCount_) return false;
  if (received.empty()) return true;
  return received.front().transferID == receivedFirst_.first &&
         committedTime(received.front()) == receivedFirst_.second &&
         received.back().transferID == receivedLast_.first &&
         committedTime(received.back()) == receivedLast_.second;
}

// Snapshots that move bytes cost no walk over thousands of entries.
ReceivedPickerModel::Change ReceivedPickerModel::update(const runtime::RuntimeSnapshot& snapshot,
                                                        bool relabel) {
  const auto& received = snapshot.received;
  // Labels name the sender, told apart from devices of the same name, and the first items,
  // which the peers and transfers give.
  std::vector<LabelPeer> peerNames;
  peerNames.reserve(snapshot.peers.size());
  for (const auto& peer : snapshot.peers) {
    peerNames.push_back(
        {peer.contact, peer.name, peer.platform, workspace::contactKeyFingerprint(peer)});
  }
  const bool labelsChanged =
      peerNames != labelPeers_ || snapshot.transfers.size() != labelTransferCount_;
  labelPeers_ = std::move(peerNames);
  labelTransferCount_ = snapshot.transfers.size();
  const bool build = relabel || labelsChanged || !built_;
  if (!build && sameEnds(received)) return Change::none;

  std::vector<Entry> listed;
  listed.reserve(received.size());
  for (const auto& entry : received) listed.emplace_back(entry.transferID, committedTime(entry));
  std::ranges::stable_sort(listed,
                           [](const auto& a, const auto& b) { return a.second > b.second; });
  receivedCount_ = received.size();
  if (!received.empty()) {
    receivedFirst_ = {received.front().transferID, committedTime(received.front())};
    receivedLast_ = {received.back().transferID, committedTime(received.back())};
  }
  if (!build && listed == entries_) return Change::walked;
  entries_ = std::move(listed);
  built_ = true;
  return Change::rebuild;
}

QString receivedBatchLabel(const workspace::ViewEnvironment& environment,
                           const workspace::SharedNames& shared, const core::Uuid& id,
                           double committedAt, const std::string& language) {
  const QString separator = QStringLiteral(" \u00b7 ");
  const QString date = dateTimeText(store::Date{committedAt}, language);
  const auto& snapshot = environment.model().snapshot();
  const std::string text = id.to_string();
  const auto transfer = std::ranges::find_if(snapshot.transfers, [&](const auto& candidate) {
    return candidate.id.size() == text.size() &&
           std::ranges::equal(candidate.id, text, [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == b;
           });
  });
  if (transfer == snapshot.transfers.end()) return date + separator + shortIdentifier(id);

  QString sender = environment.text("transfer.otherDevice");
  for (const auto& peer : snapshot.peers) {
    if (peer.contact == transfer->contact) {
      sender = workspace::nameWithLine(peer, shared, environment);
      break;
    }
  }
  // The top-level names, in the batch's order: a folder's files are named by the folder.
  QStringList names;
  bool more = false;
  for (const auto& item : transfer->items) {
    const std::string& path = item.entry.path;
    const QString name = QString::fromStdString(path.substr(0, path.find('/')));
    if (names.contains(name)) continue;
    if (static_cast<std::size_t>(names.size()) == kLabelNames) {
      more = true;
      break;
    }
    names.push_back(name);
  }
  if (names.isEmpty()) names.push_back(QString::fromStdString(transfer->name));
  QString label = sender + separator + names.join(QStringLiteral(", "));
  if (more) label += QStringLiteral(", \u2026");
  return label + separator + date;
}

}  // namespace velmorine::library
