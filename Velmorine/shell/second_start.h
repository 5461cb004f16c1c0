#pragma once

// A second start of the program whose first one does not answer: the first holds the bus name
// but did not come forward, or it holds the data folder while the bus did not reach it (no
// session bus, or another one). The second start then opens nothing that could work on the
// first one's data: it says plainly that the first does not answer, and ends.

#include <QMessageBox>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "Velmorine/store/store_document.h"
#include "Velmorine/text/text_lookup.h"

namespace velmorine::shell {

// Whether another process holds the data folder's instance lock. Creates nothing; a folder or
// lock file that is not there is held by nobody.
bool dataFolderHeldByAnother(const std::filesystem::path& folder);

// The preferences the user chose, as the store document of the data folder `folder` keeps them,
// read without the folder's lock (the first start holds it) and without writing anything; the
// defaults (the system's language and appearance) when there is no document or it cannot be read.
store::AppPreferences chosenPreferences(const std::filesystem::path& folder);

// The message, in the texts of `language` (a language preference): "instance.notAnswering"
// with "instance.notAnsweringHelp", and one button, "action.ok", that ends the second start.
std::unique_ptr<QMessageBox> firstSilentMessage(const text::TextLookup& text,
                                                std::string_view language);

// Writes the message on the standard error and shows it, in the chosen language and appearance,
// until it is closed or a quit signal arrives (blockQuitSignals() must have run); returns the
// second start's exit status.
int sayFirstDoesNotAnswer(const text::TextLookup& text, const store::AppPreferences& chosen);

// The message's object name, by which tests find it.
inline constexpr const char* kFirstSilentName = "instance.notAnswering";

}  // namespace velmorine::shell
