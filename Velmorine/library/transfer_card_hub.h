#pragma once

// What the transfer cards of one model take from a snapshot besides their own transfer, which
// their host hands them: a change of language, for a received batch its container once the index
// lists it, and for a queued batch whether an earlier one holds it back. One hub per model follows
// the snapshots for all of its cards, so that a snapshot costs a card nothing unless the language
// changed, the card waits for its container or its batch is queued.

#include <QObject>
#include <set>
#include <string>

namespace velmorine::workspace {
class WorkspaceModel;
}  // namespace velmorine::workspace

namespace velmorine::library {

class TransferCard;

class TransferCardHub : public QObject {
  Q_OBJECT

 public:
  // The model's hub, made on first use as a child of the model.
  static TransferCardHub& of(workspace::WorkspaceModel& model);

  void add(TransferCard* card);
  void remove(TransferCard* card);
  // Whether `card` waits for its container to appear in the received index.
  void setAwaiting(TransferCard* card, bool awaiting);
  // Whether `card` shows a queued batch, which an earlier one may hold back.
  void setQueued(TransferCard* card, bool queued);
  // Whether an earlier batch of its contact holds back the queued batch `transferID`, as the
  // latest snapshot carries the outbox's answer.
  bool heldBack(const std::string& transferID) const;

 private:
  explicit TransferCardHub(workspace::WorkspaceModel& model);
  void snapshotPublished();

  workspace::WorkspaceModel& model_;
  std::string language_;
  std::set<TransferCard*> cards_;
  std::set<TransferCard*> awaiting_;
  std::set<TransferCard*> queued_;
};

}  // namespace velmorine::library
