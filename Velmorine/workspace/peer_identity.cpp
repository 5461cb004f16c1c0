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
  peersWith.reserve(static_cast<qsizetype>(2 * peers.size()));
  for (const auto& peer : peers) {
    const auto keys = runtime::lookalikeKeys(peer.name);
    ++peersWith[QString::fromStdString(keys[0])];
    if (keys[1] != keys[0]) ++peersWith[QString::fromStdString(keys[1])];
  }
  for (auto form = peersWith.cbegin(); form != peersWith.cend(); ++form) {
    if (form.value() > 1) shared_.insert(form.key());
  }
}

bool SharedNames::contains(const std::string& name) const {
  if (shared_.isEmpty()) return false;
  const auto keys = runtime::lookalikeKeys(name);
  return shared_.contains(QString::fromStdString(keys[0])) ||
         shared_.contains(QString::fromStdString(keys[1]));
}

QString platformName(std::string_view platform, const ViewEnvironment& environment) {
  const bool named = std::ranges::find(kNamedPlatforms, platform) != kNamedPlatforms.end();
  return environment.text("platform." + std::string(named ? platform : "unknown"));
}

std::optional<QString> keyCode(const runtime::RuntimePeer& peer) {
  return keyCodeOf(peer.keyFingerprint);
}

std::optional<QString> keyCodeOf(const std::string& fingerprint) {
  if (fingerprint.size() < 6) return std::nullopt;
  return QString::fromStdString(fingerprint.substr(0, 6)).toUpper();
}

std::optional<QString> disambiguationLine(const runtime::RuntimePeer& peer,
                                          const SharedNames& shared,
                                          const ViewEnvironment& environment) {
  if (!shared.contains(peer.name)) return std::nullopt;
  const QString platform = platformName(peer.platform, environment);
  if (const auto code = keyCode(peer)) {
    return environment.text("peers.keyLine").arg(platform, *code);
  }
  return environment.text("peers.notConnectedLine").arg(platform);
}

}  // namespace velmorine::workspace
