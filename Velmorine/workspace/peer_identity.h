#pragma once

// What tells apart peers whose names read alike: the platform each names, in the user's
// language, and the code of the key a handshake proved for it, which a device cannot pick as it
// picks its name and identifier. Wherever a peer is named (its row and header, the transfers
// overview, the received files, the block confirmation, notifications) it is said the same way.

#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velmorine/runtime/runtime_snapshot.h"
#include "Velmorine/workspace/view_environment.h"

namespace velmorine::workspace {

// The names that more than one peer of a snapshot carries, compared by what they look like
// (runtime::lookalikeKeys: case-folded, letters of other scripts that look the same as the same);
// made once per snapshot, not once per row.
class SharedNames {
 public:
  SharedNames() = default;
  explicit SharedNames(const std::vector<runtime::RuntimePeer>& peers);
  bool contains(const std::string& name) const;

 private:
  QSet<QString> shared_;
};

// The text of a key in the language the peer is named in: the views' environment, or the
// language a notification is written in.
using PeerNameText = std::function<QString(std::string_view key)>;
PeerNameText textOf(const ViewEnvironment& environment);

// The name that stands for the peer in its row, its conversation and its security pane: its
// own, or "Name not confirmed" ("peers.nameUnconfirmed") while a session proves the device and
// no name of it is confirmed.
QString peerName(const runtime::RuntimePeer& peer, const PeerNameText& text);
inline QString peerName(const runtime::RuntimePeer& peer, const ViewEnvironment& environment) {
  return peerName(peer, textOf(environment));
}

// The platform's name in the user's language ("platform.<wire name>"), "platform.unknown" for a
// platform the wire does not name.
QString platformName(std::string_view platform, const PeerNameText& text);
inline QString platformName(std::string_view platform, const ViewEnvironment& environment) {
  return platformName(platform, textOf(environment));
}

// The fingerprint of the contact's own key: while a changed key waits for the user, the key
// proven before it, not the one on offer (which the key-change banner shows); empty for a device
// never proven.
const std::string& contactKeyFingerprint(const runtime::RuntimePeer& peer);
// The first six hexadecimal digits of that fingerprint, upper case; none for a device never
// proven. The contact's key, so that a device kept as a separate contact reads apart from its
// earlier contact, also while a key of the device waits for the user.
std::optional<QString> keyCode(const runtime::RuntimePeer& peer);
// The same of any key's fingerprint; none for one too short to be a fingerprint.
std::optional<QString> keyCodeOf(const std::string& fingerprint);

// The whole fingerprint in upper case, in groups of four digits: what tells a key apart where a
// stranger could make a key of its own that shares the short code (its first digits read as the
// code does). One form wherever a key shows whole (the key-change banner, the claim note, the
// security inspector, this device's own key in the settings): eight groups a row, so that a
// fingerprint reads in two rows, the same on both devices.
QString wholeKeyCode(const std::string& fingerprint);

// "<platform> · key <code>" ("peers.keyLine"), or "<platform> · not connected yet"
// ("peers.notConnectedLine") for a device never proven, when the peer's name is shared or
// unconfirmed; none otherwise.
std::optional<QString> disambiguationLine(const runtime::RuntimePeer& peer,
                                          const SharedNames& shared, const PeerNameText& text);
inline std::optional<QString> disambiguationLine(const runtime::RuntimePeer& peer,
                                                 const SharedNames& shared,
                                                 const ViewEnvironment& environment) {
  return disambiguationLine(peer, shared, textOf(environment));
}

// The peer's name where it stands in one line of text (a notification's title, a label among
// others): followed by its disambiguation line, "<name> (<line>)" ("peers.nameWithLine"), when
// the name is shared.
QString nameWithLine(const runtime::RuntimePeer& peer, const SharedNames& shared,
                     const PeerNameText& text);
inline QString nameWithLine(const runtime::RuntimePeer& peer, const SharedNames& shared,
                            const ViewEnvironment& environment) {
  return nameWithLine(peer, shared, textOf(environment));
}

}  // namespace velmorine::workspace
