#pragma once

// A second start of the program whose first one does not answer: the first holds the bus name
// but did not come forward, or it holds the data folder while the bus did not reach it (no
// session bus, or another one). The second start then opens nothing that could work on the
// first one's data: it says plainly that the first does not answer, and ends.

#include <QMessageBox>
#include <filesystem>
#include <memory>

#include "Velmorine/text/text_lookup.h"

namespace velmorine::shell {

// Whether another process holds the data folder's instance lock. Creates nothing; a folder or
// lock file that is not there is held by nobody.
bool dataFolderHeldByAnother(const std::filesystem::path& folder);

// The message, in the texts of the system's language: "instance.notAnswering" with
// "instance.notAnsweringHelp", and one button, "action.ok", that ends the second start.
std::unique_ptr<QMessageBox> firstSilentMessage(const text::TextLookup& text);

// Writes the message on the standard error and shows it until it is closed or a quit signal
// arrives (blockQuitSignals() must have run); returns the second start's exit status.
int sayFirstDoesNotAnswer(const text::TextLookup& text);

// The message's object name, by which tests find it.
inline constexpr const char* kFirstSilentName = "instance.notAnswering";

}  // namespace velmorine::shell
