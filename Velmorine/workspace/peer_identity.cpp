/*
 * Turns a RuntimePeer into the text that shows it: its name, its platform, a six-character key
 * code or the whole grouped code. A disambiguation line is added only when the name is unconfirmed
 * or shares a lookalike form with another peer's name. SharedNames is built once from the peer
 * list and then asked about each name. All text lookups go through a PeerNameText, so callers
 * choose where texts come from.
 */
#include "Velmorine/workspace/peer_identity.h"

#include <QHash>
#include <array>

#include "Velmorine/runtime/peer_name_shown.h"

namespace velmorine::workspace {

namespace {

constexpr std::array<std::string_view, 5> kNamedPlatforms = {"android", "ios", "linux", "macos",
                                                             "windows"};

}  // namespace

SharedNames::SharedNames(const std::vector<runtime::RuntimePeer>& peers) {
  // How many peers have each form; a peer whose two forms agree counts once.
  QHash<QString, int> peersWith;
  // Each peer adds at most two forms.
  peersWith.reserve(static_cast<qsizetype>(2 * peers.size()));
  for (const auto& peer : peers) {
    const auto keys = runtime::lookalikeKeys(peer.name);
    ++peersWith[QString::fromStdString(keys[0])];
    if (keys[1] != keys[0]) ++peersWith[QString::fromStdString(keys[1])];
  }
  for (auto form = peersWith.cbegin(); form != peersWith.cend(); ++form) {
    // A form is shared only when more than one peer has it. A single peer whose two forms are
    // equal never marks itself.
    if (form.value() > 1) shared_.insert(form.key());
  }
}

bool SharedNames::contains(const std::string& name) const {
  // With nothing shared, the forms of the name are not computed at all.
  if (shared_.isEmpty()) return false;
  const auto keys = runtime::lookalikeKeys(name);
  return shared_.contains(QString::fromStdString(keys[0])) ||
         shared_.contains(QString::fromStdString(keys[1]));
}

PeerNameText textOf(const ViewEnvironment& environment) {
  // The environment is captured by reference, so the returned function must not outlive it.
  return [&environment](std::string_view key) { return environment.text(key); };
}

QString peerName(const runtime::RuntimePeer& peer, const PeerNameText& text) {
  if (peer.nameUnconfirmed) return text("peers.nameUnconfirmed");
  return QString::fromStdString(peer.name);
}

QString platformName(std::string_view platform, const PeerNameText& text) {
  const bool named = std::ranges::find(kNamedPlatforms, platform) != kNamedPlatforms.end();
  // A platform outside the five listed reads as "platform.unknown".
  return text("platform." + std::string(named ? platform : "unknown"));
}

const std::string& contactKeyFingerprint(const runtime::RuntimePeer& peer) {
  // A lost record leaves the contact no key of its own: the one to confirm stands for it.
  return peer.keyChanged && !peer.recordLost ? peer.ownKeyFingerprint : peer.keyFingerprint;
}

std::optional<QString> keyCode(const runtime::RuntimePeer& peer) {
  return keyCodeOf(contactKeyFingerprint(peer));
}

std::optional<QString> keyCodeOf(const std::string& fingerprint) {
  // Fewer than six characters give no code; otherwise the first six are shown uppercase.
  if (fingerprint.size() < 6) return std::nullopt;
  return QString::fromStdString(fingerprint.substr(0, 6)).toUpper();
}

QString wholeKeyCode(const std::string& fingerprint) {
  constexpr qsizetype kRow = 4 * 8;
  const QString digits = QString::fromStdString(fingerprint).toUpper();
  QString rows;
  // Digits go in groups of four, separated by spaces, with a new line every eight groups. A
  // 40-digit fingerprint gives one row of eight groups and a second row of two.
  for (qsizetype i = 0; i < digits.size(); i += 4) {
    if (i > 0) rows += (i % kRow == 0) ? QLatin1Char('\n') : QLatin1Char(' ');
    rows += digits.mid(i, 4);
  }
  return rows;
}

std::optional<QString> disambiguationLine(const runtime::RuntimePeer& peer,
                                          const SharedNames& shared, const PeerNameText& text) {
  // A name not confirmed tells no device from another: the line always goes with it.
  if (!peer.nameUnconfirmed && !shared.contains(peer.name)) return std::nullopt;
  const QString platform = platformName(peer.platform, text);
  // The line carries the short code only when the contact's fingerprint has at least six
  // characters; otherwise it gives the platform alone.
  if (const auto code = keyCode(peer)) return text("peers.keyLine").arg(platform, *code);
  return text("peers.notConnectedLine").arg(platform);
}

QString nameWithLine(const runtime::RuntimePeer& peer, const SharedNames& shared,
                     const PeerNameText& text) {
  const QString name = peerName(peer, text);
  const auto line = disambiguationLine(peer, shared, text);
  return line ? text("peers.nameWithLine").arg(name, *line) : name;
}

}  // namespace velmorine::workspace
