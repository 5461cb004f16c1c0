#pragma once

// The layout of a receive inside its destination folder D: the hidden stage
// ".velmorine-<id>.partial" holding "journal.json" and the "payload" folder, and the final folder
// "Velmorine-<id>" that the payload becomes by one exclusive rename. Also the descriptor-relative
// steps that the staged receive and its recovery share.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velmorine/store/receive_journal.h"
#include "Velmorine/transfer/source_stamp.h"
#include "native/protocol/uuid.h"
#include "platform/files/unique_fd.h"

namespace velmorine::transfer {

inline constexpr const char* kJournalFileName = "journal.json";
inline constexpr const char* kPayloadName = "payload";

// Test-only: called with a point's name as a receive passes it, so that a test can act there, or
// stop the process there. Empty in the program.
using ReceiveCheckpoint = std::function<void(std::string_view point)>;

std::string stageNameFor(const core::Uuid& transferID);  // ".velmorine-<lower-case id>.partial"
std::string finalNameFor(const core::Uuid& transferID);  // "Velmorine-<lower-case id>"

// Whether a status shows a folder with the given device and inode.
bool isFolderWithIdentity(const struct stat& status, std::uint64_t device, std::uint64_t inode);

// Creates "journal.json" in the stage exclusively, writes and fsyncs it: io, or diskSpace when
// the volume is full.
void writeJournalFile(int stage, const store::ReceiveJournal& journal);

// Removes the folder tree `name` under `parent`, never following a link and never removing a
// folder by its name alone: at the top level (an expected inode given) the folder must be that
// inode, and every folder is checked again, just before its last unlink, to be the one emptied.
// Holds a few descriptors at a time, however deep the tree.
// Throws changed, invalidPath (a name that is not UTF-8), access or io.
void removeStageTree(int parent, const std::string& name,
                     std::optional<std::uint64_t> expectedInode,
                     const ReceiveCheckpoint& checkpoint = {});

}  // namespace velmorine::transfer
