// The conversation pane's composer: the waiting banner, the attachments, the editor and its
// buttons, and sending.

#include <QApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Velmorine/widgets/accessible_surface.h"
#include "Velmorine/widgets/control_styles.h"
#include "Velmorine/widgets/symbols.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/widgets/view_text.h"
#include "Velmorine/workspace/composer_text_view.h"
#include "Velmorine/workspace/conversation_view.h"

namespace velmorine::workspace {

namespace {

constexpr int kComposerHeight = 70;

}  // namespace

void ConversationView::makeComposer(QVBoxLayout* column) {
  auto* composer = new QWidget;
  composer_ = composer;
  composer->setObjectName(QStringLiteral("conversation.composer"));
  auto* composerColumn = new QVBoxLayout(composer);
  composerColumn->setContentsMargins(20, 20, 20, 20);
  composerColumn->setSpacing(10);
  column->addWidget(composer);

  waiting_ = new QWidget;
  waiting_->setObjectName(QStringLiteral("notification.waiting"));
  auto* waitingRow = new QHBoxLayout(waiting_);
  waitingRow->setContentsMargins(0, 0, 0, 0);
  waitingText_ = new widgets::TextLabel(widgets::TextStyle::callout);
  waitingText_->setWrapping(true);
  waitingRow->addWidget(waitingText_, 1);
  waitingCancel_ = new QPushButton;
  waitingCancel_->setObjectName(QStringLiteral("notification.waiting.cancel"));
  waitingRow->addWidget(waitingCancel_);
  connect(waitingCancel_, &QPushButton::clicked, this,
          [this] { environment_.model().stopWaiting(); });
  waiting_->hide();
  composerColumn->addWidget(waiting_);

  refused_ = new widgets::TextLabel(widgets::TextStyle::callout, widgets::TextTone::secondary);
  refused_->setObjectName(QStringLiteral("notification.strangerRefused"));
  refused_->setWrapping(true);
  refused_->hide();
  composerColumn->addWidget(refused_);

  preparation_ = parts_.makePreparation ? parts_.makePreparation(composer) : new QWidget;
  if (!parts_.makePreparation) preparation_->setFixedHeight(0);
  composerColumn->addWidget(preparation_);

  editor_ = new MessageEditor;
  editor_->setFixedHeight(kComposerHeight);
  composerColumn->addWidget(editor_);

  auto* controls = new QHBoxLayout;
  controls->setSpacing(10);
  auto addButton = [this, controls](const char* name, const char* symbol,
                                    transfer::AttachmentPick pick) {
    auto* button = new QToolButton;
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(widgets::symbolIcon(symbol, style()));
    widgets::usePlainButtonStyle(button);
    button->setFocusPolicy(Qt::StrongFocus);
    connect(button, &QToolButton::clicked, this,
            [this, pick] { environment_.model().addAttachments(pick); });
    controls->addWidget(button);
    return button;
  };
  add_ = addButton("composer.add", "paperclip", transfer::AttachmentPick::files);
  // The desktop's dialogs pick files or a folder, not both: folders have a button of their own.
  addFolder_ =
      addButton("composer.addFolder", "folder.badge.plus", transfer::AttachmentPick::folders);
  hint_ = new widgets::TextLabel(widgets::TextStyle::caption, widgets::TextTone::secondary);
  hint_->setWrapping(true);
  controls->addWidget(hint_, 1);
  send_ = new QPushButton;
  send_->setObjectName(QStringLiteral("composer.send"));
  widgets::useMainActionStyle(send_);
  connect(send_, &QPushButton::clicked, this, &ConversationView::sendFromButton);
  controls->addWidget(send_);
  composerColumn->addLayout(controls);
}

void ConversationView::retranslateComposer() {
  waitingText_->setText(environment_.text("notifications.waiting"));
  refused_->setText(environment_.text("notifications.strangerRefused"));
  waitingCancel_->setText(widgets::buttonTitle(environment_.text("action.cancel")));
  widgets::setToolTipText(add_, environment_.text("transfer.add"));
  add_->setAccessibleName(environment_.text("transfer.add"));
  widgets::setToolTipText(addFolder_, environment_.text("transfer.addFolder"));
  addFolder_->setAccessibleName(environment_.text("transfer.addFolder"));
  send_->setText(widgets::buttonTitle(environment_.text("composer.send")));
  editor_->textView()->setAccessibleDescription(sendShortcutText());
}

QString ConversationView::sendShortcutText() const {
  return environment_.text("composer.sendShortcut")
      .arg(QKeySequence(Qt::CTRL | Qt::Key_Return).toString(QKeySequence::NativeText));
}

void ConversationView::observeAttachments() {
  // A preparation that ends (or fails) changes whether the message can go, with no snapshot.
  const auto& attachments = environment_.model().attachments();
  attachmentsObservation_ =
      attachments ? attachments->observe([this] { refreshComposer(); }) : nullptr;
  refreshComposer();
}

void ConversationView::refreshComposer() {
  auto& model = environment_.model();
  // The pick buttons hand the keyboard back to the text once their chooser closes: left on a
  // button, the first space of the message would open the chooser again.
  const auto& attachments = model.attachments();
  const bool choosing = attachments && attachments->choosing();
  if (choosing_ && !choosing) focusComposer();
  choosing_ = choosing;
  editor_->update(
      {[&model, id = peer_.id()] { return model.draft(id); },
       [&model, id = peer_.id()](std::string text) { model.setDraft(std::move(text), id); }},
      environment_.text("composer.placeholder"), [&model] { model.send(); });
  send_->setEnabled(model.canSend());
  // While nothing can be sent, the greyed button and the line beside it say why.
  const auto refusal = model.sendRefusal();
  hint_->setText(environment_.text(refusal ? *refusal : "composer.hint"));
  const QString sendHelp = refusal ? environment_.text(*refusal) : sendShortcutText();
  if (send_->accessibleDescription() != sendHelp) widgets::setToolTipText(send_, sendHelp);
}

void ConversationView::focusComposer() {
  if (composer_->isVisible() && editor_->isEnabled()) {
    editor_->textView()->setFocus(Qt::OtherFocusReason);
  }
}

void ConversationView::sendFromButton() {
  // Not while an input method composes in the focused text field of the active window.
  QWidget* window = QApplication::activeWindow();
  if (window == nullptr) window = this->window();
  if (isComposingText(window->focusWidget())) return;
  // Send turns disabled once the text is gone, and Qt would hand its focus to whatever comes
  // next: the composer takes it back, ready for the next message.
  const bool focused = send_->hasFocus();
  environment_.model().send();
  if (focused && !send_->hasFocus()) editor_->textView()->setFocus(Qt::OtherFocusReason);
}

}  // namespace velmorine::workspace
