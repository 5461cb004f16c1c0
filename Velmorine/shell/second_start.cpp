#include "Velmorine/shell/second_start.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QPushButton>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <system_error>

#include "Velmorine/store/local_store.h"
#include "Velmorine/widgets/alert_title_width.h"
#include "Velmorine/widgets/view_text.h"
#include "Velmorine/workspace/application_appearance.h"
#include "platform/desktop/quit_signals.h"
#include "platform/files/unique_fd.h"

namespace velmorine::shell {

bool dataFolderHeldByAnother(const std::filesystem::path& folder) {
  const auto lock = folder / store::LocalStore::kLockName;
  const int fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // A lock taken here goes with the descriptor at once.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

store::AppPreferences chosenPreferences(const std::filesystem::path& folder) {
  try {
    const platform::UniqueFd opened(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.valid()) return {};
    // The preferences are written with the whole document, never in the journal after it.
    if (const auto document = store::readStoreDocumentText(opened.get())) {
      return store::readStoreDocument(*document).preferences;
    }
  } catch (const std::exception&) {
    // A document the first start will refuse too: the message still says something.
  }
  return {};
}

std::unique_ptr<QMessageBox> firstSilentMessage(const text::TextLookup& text,
                                                std::string_view language) {
  const auto lookup = [&](const char* key) { return QString::fromStdString(text(key, language)); };
  auto message = std::make_unique<QMessageBox>();
  message->setObjectName(QString::fromLatin1(kFirstSilentName));
  message->setIcon(QMessageBox::Warning);
  message->setTextFormat(Qt::PlainText);
  widgets::keepWideForTitle(message.get());
  message->setWindowTitle(QStringLiteral("Velmorine"));
  message->setText(lookup("instance.notAnswering"));
  message->setInformativeText(lookup("instance.notAnsweringHelp"));
  auto* ok = message->addButton(widgets::buttonTitle(lookup("action.ok")), QMessageBox::AcceptRole);
  message->setDefaultButton(ok);
  message->setEscapeButton(ok);
  return message;
}

int sayFirstDoesNotAnswer(const text::TextLookup& text, const store::AppPreferences& chosen) {
  // The only window of this process, in the look the first start shows.
  workspace::ApplicationAppearance().apply(chosen.appearance);
  const auto message = firstSilentMessage(text, chosen.language);
  std::fprintf(stderr, "%s %s\n", message->text().toStdString().c_str(),
               message->informativeText().toStdString().c_str());
  // The session ending does not wait for an answer.
  std::unique_ptr<platform::QuitSignals> quitSignals;
  try {
    quitSignals = std::make_unique<platform::QuitSignals>(
        [&message](int) { message->done(QMessageBox::Rejected); });
  } catch (const std::system_error&) {
    // Without a signalfd the message still closes with its button.
  }
  message->exec();
  return 1;
}

}  // namespace velmorine::shell
