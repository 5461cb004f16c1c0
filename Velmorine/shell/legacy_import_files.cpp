/*
 * Low-level, descriptor-based helpers for the legacy import: they identify items by device and
 * inode, walk folder trees through openat-style calls, and check that a tree holds only folders
 * and regular files. They also copy a tree keeping modes and times, remove one, and rename within
 * a folder without replacing. Unexpected types, links met where a file or folder is opened, and
 * folders swapped during a walk raise invalidSource; other system failures go to throw_errno.
 */
#include "Velmorine/shell/legacy_import_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <vector>

#include "Velmorine/shell/legacy_import_error.h"
#include "platform/files/durable_file.h"
#include "platform/files/folder_listing.h"
#include "platform/files/open_flags.h"

namespace velmorine::shell::import_files {

namespace {

using platform::throw_errno;
using platform::UniqueFd;

[[noreturn]] void invalidSource() {
  throw LegacyMacImportError(LegacyMacImportError::Case::invalidSource);
}

struct stat statAt(int folder, const std::string& name) {
  struct stat status {};
  // AT_SYMLINK_NOFOLLOW describes a link itself, so callers see S_ISLNK rather than the target's
  // type.
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) throw_errno("fstatat");
  return status;
}

ItemIdentity identityFrom(const struct stat& status) { return {status.st_dev, status.st_ino}; }

// Loops because write may take fewer bytes than asked; EINTR retries with the same pointer and
// count.
void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw_errno("write");
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// copy_file_range where the kernel offers it between the two files; read and write otherwise.
// Both descriptors' offsets move, so the fallback carries on where the kernel stopped.
void copyData(int in, int out) {
  bool kernelCopy = true;
  std::vector<char> buffer;
  while (true) {
    if (kernelCopy) {
      // Asks for up to 1 GiB per call; a positive result loops for more and 0 means the input has
      // ended.
      const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (copied > 0) continue;
      if (copied == 0) return;
      if (errno == EINTR) continue;
      // These errors mean the kernel cannot copy between these files, so the loop carries on with
      // read and write; any other error is thrown.
      if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) {
        throw_errno("copy_file_range");
      }
      kernelCopy = false;
      // The 1 MiB buffer is allocated only once the fallback is taken.
      buffer.resize(1 << 20);
    }
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throw_errno("read");
    }
    if (got == 0) return;
    writeAll(out, buffer.data(), static_cast<std::size_t>(got));
  }
}

void keepTimes(int fd, const struct stat& status) {
  // Access and modification times are set from the given stat, to the nanosecond.
  const timespec times[2] = {status.st_atim, status.st_mtim};
  if (::futimens(fd, times) != 0) throw_errno("futimens");
}

void copyFile(int from, int to, const std::string& name, const struct stat& status) {
  // Non-blocking, so that a pipe put in the file's place meanwhile cannot stall the copy.
  UniqueFd in(
      ::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!in.valid()) {
    // ELOOP under O_NOFOLLOW means the name is now a link, reported as an invalid source.
    if (errno == ELOOP) invalidSource();
    throw_errno("openat");
  }
  struct stat opened {};
  if (::fstat(in.get(), &opened) != 0) throw_errno("fstat");
  // Checks the opened descriptor, not the walk's stat, so a name replaced by something other than
  // a regular file since it was looked at is still caught.
  if (!S_ISREG(opened.st_mode)) invalidSource();
  // O_EXCL fails if the name already exists in the destination; the file starts at 0600 and gets
  // its own mode only after the data is in.
  UniqueFd out(
      ::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) throw_errno("openat");
  copyData(in.get(), out.get());
  // Only the permission bits 0777 are kept; the times come from the opened file.
  if (::fchmod(out.get(), status.st_mode & 0777) != 0) throw_errno("fchmod");
  keepTimes(out.get(), opened);
}

void copyLink(int from, int to, const std::string& name, const struct stat& status) {
  // The buffer is one byte larger than the reported size, because a result that fills it may be
  // cut short; st_size 10 gives 11 bytes, and a 10-byte target fits.
  std::string target(static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)) + 1, '\0');
  while (true) {
    const ssize_t length = ::readlinkat(from, name.c_str(), target.data(), target.size());
    if (length < 0) throw_errno("readlinkat");
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      break;
    }
    target.resize(target.size() * 2);  // the link grew since it was measured
  }
  if (::symlinkat(target.c_str(), to, name.c_str()) != 0) throw_errno("symlinkat");
}

}  // namespace

// Makes the path absolute and normal and drops a trailing separator: "/a/b/" becomes "/a/b", while
// "/" stays as it is.
std::filesystem::path standardised(const std::filesystem::path& path) {
  auto normal = std::filesystem::absolute(path).lexically_normal();
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

std::optional<ItemIdentity> identityAt(const std::filesystem::path& path) {
  struct stat status {};
  // lstat identifies a link at the path rather than its target; a missing path gives none, and
  // other errors throw.
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw_errno("lstat");
  }
  return identityFrom(status);
}

std::optional<ItemIdentity> identityAt(int folder, const std::string& name) {
  struct stat status {};
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw_errno("fstatat");
  }
  return identityFrom(status);
}

ItemIdentity identityOf(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) throw_errno("fstat");
  return identityFrom(status);
}

// True for any type of item, since links are not followed.
bool existsAt(int folder, const std::string& name) { return identityAt(folder, name).has_value(); }

UniqueFd openTreeRoot(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), platform::kFolderOpenFlags));
  if (!fd.valid()) {
    // ELOOP and ENOTDIR are reported as an invalid source rather than a system error.
    if (errno == ELOOP || errno == ENOTDIR) invalidSource();
    throw_errno("open");
  }
  return fd;
}

UniqueFd openTreeFolder(int folder, const std::string& name) {
  UniqueFd fd(::openat(folder, name.c_str(), platform::kFolderOpenFlags));
  if (!fd.valid()) {
    if (errno == ELOOP || errno == ENOTDIR) invalidSource();
    throw_errno("openat");
  }
  return fd;
}

std::vector<std::string> entryNames(int folder) {
  std::vector<std::string> names;
  const auto listed = platform::list_folder(folder, [&](const platform::FolderEntry& entry) {
    names.emplace_back(entry.name);
    // Returning true keeps the listing going over every entry.
    return true;
  });
  if (!listed) throw_errno(listed.error().error, listed.error().call);
  return names;
}

// Recurses depth-first, holding one descriptor per level; an empty folder passes.
void validateTree(int folder) {
  for (const auto& name : entryNames(folder)) {
    const struct stat status = statAt(folder, name);
    if (S_ISDIR(status.st_mode)) {
      const UniqueFd child = openTreeFolder(folder, name);
      validateTree(child.get());
    } else if (!S_ISREG(status.st_mode)) {
      invalidSource();  // a link, pipe, socket or device
    }
  }
}

// copyRoot is the destination's identity; meeting it in the source means the copy lies inside the
// source and would copy itself without end.
void copyTree(int from, int to, const ItemIdentity& copyRoot,
              const std::function<void()>& fileCopied) {
  for (const auto& name : entryNames(from)) {
    const struct stat status = statAt(from, name);
    if (S_ISDIR(status.st_mode)) {
      const UniqueFd source = openTreeFolder(from, name);
      const ItemIdentity opened = identityOf(source.get());
      // Replaced since it was looked at, or the copy itself inside the source.
      if (opened != identityFrom(status) || opened == copyRoot) invalidSource();
      // Created 0700 so its entries can be written before its own mode is applied.
      if (::mkdirat(to, name.c_str(), 0700) != 0) throw_errno("mkdirat");
      const UniqueFd copy = openTreeFolder(to, name);
      copyTree(source.get(), copy.get(), copyRoot, fileCopied);
      // Its own mode last, so that a folder without write permission still took its entries.
      if (::fchmod(copy.get(), status.st_mode & 0777) != 0) throw_errno("fchmod");
      keepTimes(copy.get(), status);
    } else if (S_ISREG(status.st_mode)) {
      copyFile(from, to, name, status);
      // Called once per regular file, not for folders or links.
      if (fileCopied) fileCopied();
    } else if (S_ISLNK(status.st_mode)) {
      copyLink(from, to, name, status);
    } else {
      invalidSource();
    }
  }
}

// A file or link is unlinked directly; a folder is emptied depth-first and then removed.
void removeTree(int folder, const std::string& name) {
  const struct stat status = statAt(folder, name);
  if (S_ISDIR(status.st_mode)) {
    UniqueFd child(::openat(folder, name.c_str(), platform::kFolderOpenFlags));
    if (!child.valid()) throw_errno("openat");
    // A copied folder may lack write permission for its owner.
    ::fchmod(child.get(), 0700);
    for (const auto& entry : entryNames(child.get())) removeTree(child.get(), entry);
    // The folder's descriptor is closed before the folder itself is removed.
    child.reset();
    if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) throw_errno("unlinkat");
  } else if (::unlinkat(folder, name.c_str(), 0) != 0) {
    throw_errno("unlinkat");
  }
}

void syncFolder(int folder) {
  // Retries on EINTR; any other failure throws.
  while (::fsync(folder) != 0) {
    if (errno != EINTR) throw_errno("fsync");
  }
}

void renameExclusively(int folder, const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE fails when the target exists, so nothing is overwritten; the folder is then
  // synced so the rename is durable.
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) != 0) {
    throw_errno("renameat2");
  }
  syncFolder(folder);
}

// The upper-cased text of a random UUID, the form isUpperUuid accepts.
std::string freshUpperUuid() {
  std::string text = core::Uuid::random().to_string();
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

bool isUpperUuid(std::string_view text) {
  const auto parsed = core::Uuid::parse(text);
  if (!parsed) return false;
  std::string upper = parsed->to_string();
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // Accepts only text equal to the parsed value printed again and upper-cased, so lower-case text
  // is rejected even though it parses.
  return upper == text;
}

}  // namespace velmorine::shell::import_files
