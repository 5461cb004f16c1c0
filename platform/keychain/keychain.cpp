/*
 * Stores secrets as items in one JSON file in a private folder, with a lock file that orders
 * readers and writers across processes. Each public call takes the lock through LockedFolder
 * (shared for load, exclusive for add and update), reads the whole item file with read_items, and
 * works on the parsed array; a change is written back with write_items, which replaces the file
 * durably. Helpers fail by throwing KeychainFailure, which each public method turns into a
 * KeychainStatus. Buffers, parsed trees and decoded bytes that hold secret data are wiped before
 * they are freed.
 */
#include "platform/keychain/keychain.h"

#include "platform/bundle/bundle.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/bundle/bundle.h"
#include "platform/files/durable_file.h"
#include "platform/files/unique_fd.h"

namespace velmorine::platform {

namespace {

using nlohmann::json;

// Written into each item's "accessible" field by add and update; nothing here reads it back.
constexpr const char* kAccessible = "afterFirstUnlockThisDeviceOnly";

void wipe_bytes(void* data, std::size_t size) {
  // explicit_bzero is kept even when the memory is freed right after; a zero size skips the call.
  if (size != 0) ::explicit_bzero(data, size);
}

// A text buffer that may hold secrets (the item file); wiped when it goes.
struct WipedText {
  std::string text;
  WipedText() = default;
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { wipe_bytes(text.data(), text.size()); }
};

// Wipes every string of a parsed item file before the tree is freed.
struct WipedJson {
  json value;
  WipedJson() = default;
  WipedJson(const WipedJson&) = delete;
  WipedJson& operator=(const WipedJson&) = delete;
  ~WipedJson() { wipe(value); }
  // Recurses into arrays and objects and wipes each string value in place; other leaves hold no
  // text.
  static void wipe(json& node) {
    if (node.is_string()) {
      auto& text = node.get_ref<std::string&>();
      wipe_bytes(text.data(), text.size());
    } else if (node.is_structured()) {
      for (auto& child : node) wipe(child);
    }
  }
};

// Carries a status out of the helpers by exception; each public method catches it and returns the
// status.
struct KeychainFailure {
  KeychainStatus status;
};

// Item data is stored as two lower-case hexadecimal digits a byte. The text is sized once, so no
// copy of a secret is left behind in a freed buffer.
std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Example: byte 0xA7 becomes "a7", the high nibble 10 giving 'a' and the low nibble 7 giving
  // '7'.
  std::string text(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return text;
}

// Only lower-case digits are accepted, as to_hex writes them; 'A' gives -1 and so a decode
// failure.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::vector<std::uint8_t> from_hex(const std::string& text) {
  // An odd length cannot be whole bytes: "a7f" fails here.
  if (text.size() % 2 != 0) throw KeychainFailure{KeychainStatus::decode};
  std::vector<std::uint8_t> bytes(text.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      // The partly decoded bytes are wiped before the throw frees the vector.
      wipe_bytes(bytes.data(), bytes.size());
      throw KeychainFailure{KeychainStatus::decode};
    }
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bytes;
}

// The item folder, held open for the *at() calls, and the lock that orders adds and loads.
class LockedFolder {
 public:
  // Creates the folder chain with mode 0700 if needed, opens it, then takes flock on a separate
  // lock file, retrying on EINTR. The lock has its own file because every write replaces the item
  // file by rename, which would leave a lock on the item file attached to the old one.
  LockedFolder(const std::filesystem::path& root, int operation) {
    try {
      create_private_folders(root);
    } catch (const std::system_error&) {
      throw KeychainFailure{KeychainStatus::io};
    }
    folder_ = open_folder(root);
    if (!folder_.valid()) throw KeychainFailure{KeychainStatus::io};
    lock_ = UniqueFd(::openat(folder_.get(), Keychain::kLockFileName,
                              O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock_.valid()) throw KeychainFailure{KeychainStatus::io};
    while (::flock(lock_.get(), operation) != 0) {
      if (errno != EINTR) throw KeychainFailure{KeychainStatus::io};
    }
  }
  int folder() const { return folder_.get(); }

 private:
  UniqueFd folder_;
  UniqueFd lock_;  // closing it releases the lock
};

// Reads the item file into `items` (an array); a missing file holds no items.
void read_items(int folder, WipedJson& items) {
  UniqueFd file(
      ::openat(folder, Keychain::kItemFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // A missing file is an empty keychain; a symbolic link in the item file's place fails the
  // O_NOFOLLOW open with ELOOP and is reported as undecodable rather than followed.
  if (!file.valid()) {
    if (errno == ENOENT) {
      items.value = json::array();
      return;
    }
    throw KeychainFailure{errno == ELOOP ? KeychainStatus::decode : KeychainStatus::io};
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) throw KeychainFailure{KeychainStatus::io};
  // Only a regular file within the size limit is read; O_NONBLOCK keeps the open from blocking on
  // a FIFO before this check.
  if (!S_ISREG(status.st_mode) || status.st_size < 0 ||
      static_cast<std::uint64_t>(status.st_size) > Keychain::kMaximumFileSize) {
    throw KeychainFailure{KeychainStatus::decode};
  }
  WipedText content;
  // One byte more than the limit: the loop reads until that byte is filled or the file ends, so a
  // file that grew past the limit after fstat ends with filled above it and fails below.
  content.text.resize(Keychain::kMaximumFileSize + 1);
  std::size_t filled = 0;
  while (filled < content.text.size()) {
    const ssize_t got =
        ::read(file.get(), content.text.data() + filled, content.text.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw KeychainFailure{KeychainStatus::io};
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > Keychain::kMaximumFileSize) throw KeychainFailure{KeychainStatus::decode};
  try {
    WipedJson document;
    document.value = json::parse(content.text.data(), content.text.data() + filled);
    // The root must be an object whose "version" is exactly the number 1; a missing version
    // compares as null and fails.
    if (!document.value.is_object() || document.value.value("version", json()) != json(1)) {
      throw KeychainFailure{KeychainStatus::decode};
    }
    auto found = document.value.find("items");
    if (found == document.value.end() || !found->is_array()) {
      throw KeychainFailure{KeychainStatus::decode};
    }
    // Every item is checked before any is used, so later code can call get_ref on service, account
    // and data without checking types; accessGroup may be absent but must otherwise be a string.
    for (const auto& item : *found) {
      if (!item.is_object() || !item.contains("service") || !item["service"].is_string() ||
          !item.contains("account") || !item["account"].is_string() || !item.contains("data") ||
          !item["data"].is_string() ||
          (item.contains("accessGroup") && !item["accessGroup"].is_string())) {
        throw KeychainFailure{KeychainStatus::decode};
      }
    }
    items.value = std::move(*found);
  } catch (const json::exception&) {
    throw KeychainFailure{KeychainStatus::decode};
  }
}

// Replaces the item file with `items` (moved out), durably. Called with the lock held.
void write_items(int folder, WipedJson& items) {
  WipedJson document;
  document.value = json::object();
  document.value["version"] = 1;
  // Moving the items in leaves the caller's tree without them; the caller's WipedJson still wipes
  // whatever remains.
  document.value["items"] = std::move(items.value);
  WipedText text;
  text.text = document.value.dump();
  replace_file_durably(folder, Keychain::kItemFileName, std::as_bytes(std::span(text.text)));
}

bool matches(const json& item, const KeychainItemAddress& address) {
  if (item["service"].get_ref<const std::string&>() != address.service) return false;
  if (item["account"].get_ref<const std::string&>() != address.account) return false;
  // An item without accessGroup matches only an address without one; an item with a group matches
  // only the same group.
  const auto group = item.find("accessGroup");
  if (group == item.end()) return !address.accessGroup.has_value();
  return address.accessGroup && group->get_ref<const std::string&>() == *address.accessGroup;
}

}  // namespace

KeychainData::KeychainData(KeychainData&& other) noexcept : bytes_(std::move(other.bytes_)) {
  // Clearing the source leaves its destructor nothing to wipe, since the bytes now belong to this
  // object.
  other.bytes_.clear();
}

KeychainData& KeychainData::operator=(KeychainData&& other) noexcept {
  if (this != &other) {
    // The bytes held until now are wiped before they are replaced.
    wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

KeychainData::~KeychainData() { wipe(); }

void KeychainData::wipe() { wipe_bytes(bytes_.data(), bytes_.size()); }

Keychain::Keychain(std::filesystem::path root) : root_(std::move(root)) {}

std::filesystem::path Keychain::userRoot(const char* xdg_data_home, const char* home,
                                         const std::optional<std::string>& account_home) {
  // Beside the data folder, and as absolute as it is.
  return applicationSupportFolder(xdg_data_home, home, account_home).parent_path() /
         "velmorine-keychain";
}

Keychain Keychain::forUser() {
  return Keychain(
      userRoot(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), accountHomeFolder()));
}

KeychainLoadResult Keychain::load(const KeychainItemAddress& address) const {
  try {
    // A shared lock lets loads run together while an add or update holds the exclusive one. The
    // first matching item is returned, its data decoded from hex, so stored data that is not valid
    // hex gives decode.
    LockedFolder folder(root_, LOCK_SH);
    WipedJson items;
    read_items(folder.folder(), items);
    for (const auto& item : items.value) {
      if (!matches(item, address)) continue;
      return {KeychainStatus::success,
              KeychainData(from_hex(item["data"].get_ref<const std::string&>()))};
    }
    return {KeychainStatus::itemNotFound, {}};
  } catch (const KeychainFailure& failure) {
    return {failure.status, {}};
  }
}

KeychainStatus Keychain::add(const KeychainItemAddress& address,
                             std::span<const std::uint8_t> data) const {
  try {
    // The exclusive lock covers the whole read, check and write, so two adds of one address cannot
    // both succeed.
    LockedFolder folder(root_, LOCK_EX);
    WipedJson items;
    read_items(folder.folder(), items);
    for (const auto& item : items.value) {
      // An address already present is left untouched; update is the way to change its data.
      if (matches(item, address)) return KeychainStatus::duplicateItem;
    }
    json item = json::object();
    item["service"] = address.service;
    item["account"] = address.account;
    if (address.accessGroup) item["accessGroup"] = *address.accessGroup;
    item["accessible"] = kAccessible;
    item["data"] = to_hex(data);
    items.value.push_back(std::move(item));
    write_items(folder.folder(), items);
    return KeychainStatus::success;
  } catch (const KeychainFailure& failure) {
    return failure.status;
  } catch (const json::exception&) {
    // Service, account or group text that is not UTF-8 cannot be stored.
    return KeychainStatus::decode;
  } catch (const std::system_error&) {
    return KeychainStatus::io;
  }
}

KeychainStatus Keychain::update(const KeychainItemAddress& address,
                                std::span<const std::uint8_t> data) const {
  try {
    LockedFolder folder(root_, LOCK_EX);
    WipedJson items;
    read_items(folder.folder(), items);
    for (auto& item : items.value) {
      if (!matches(item, address)) continue;
      // Data that this layer did not write is not replaced, as a file it did not write is not.
      const KeychainData old(from_hex(item["data"].get_ref<const std::string&>()));
      // Decoding the old data first makes stored data that is not valid hex fail with decode
      // before anything changes; the old hex text is then wiped in place before assignment frees
      // it, and the decoded copy is wiped when `old` goes.
      WipedJson::wipe(item["data"]);
      item["data"] = to_hex(data);
      item["accessible"] = kAccessible;
      // Only the first matching item is changed and written.
      write_items(folder.folder(), items);
      return KeychainStatus::success;
    }
    return KeychainStatus::itemNotFound;
  } catch (const KeychainFailure& failure) {
    return failure.status;
  } catch (const json::exception&) {
    return KeychainStatus::decode;
  } catch (const std::system_error&) {
    return KeychainStatus::io;
  }
}

}  // namespace velmorine::platform
