#pragma once

// Why content work (preparing, sending, receiving, storing a batch) failed. The raw value is
// the case name; a transfer records it as the text key "transfer.error." + raw value. A failure
// of a file-system call also carries that call's errno, for diagnosis; it plays no part in
// equality.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace velmorine::transfer {

class ContentFailure : public std::exception {
 public:
  enum class Case {
    cancelled,
    access,
    changed,
    unsupportedNode,
    invalidPath,
    duplicatePath,
    entryLimit,
    topLevelLimit,
    pathLimit,
    sizeLimit,
    packageReview,
    cloudUnavailable,
    invalidManifest,
    unsupportedVolume,
    diskSpace,
    conflict,
    corrupt,
    incomplete,
    disconnected,
    io,
  };

  explicit ContentFailure(Case failure, int systemError = 0)
      : case_(failure), systemError_(systemError) {}

  Case failure() const { return case_; }
  int systemError() const { return systemError_; }
  const char* what() const noexcept override;

  friend bool operator==(const ContentFailure& a, const ContentFailure& b) {
    return a.case_ == b.case_;
  }

 private:
  Case case_;
  int systemError_;
};

std::string_view rawValue(ContentFailure::Case failure);
// Exact, case-sensitive match of a case name; nothing for any other text.
std::optional<ContentFailure::Case> contentFailureFromRaw(std::string_view raw);

// A peer's frame that the transfer's rules refuse: throws invalidManifest.
[[noreturn]] void refusePeerFrame();

// The error text a transfer record keeps for a failure: "transfer.error." + raw value.
std::string transferErrorKey(ContentFailure::Case failure);
// The failure a caught error of content work stands for: its own case for a ContentFailure, `io`
// for a file-system call's std::system_error and for no error at all. Anything else is a bug: it
// is reported as caught at `where` and taken as `io`, so that the transfer fails and the work
// that caught it goes on.
ContentFailure::Case contentFailureOf(const std::exception_ptr& error,
                                      std::string_view where = "content work");

}  // namespace velmorine::transfer
