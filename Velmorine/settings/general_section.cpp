/*
 * Builds a form of rows for the device name with its save and automatic buttons, the device key
 * code, the language and appearance pickers and the start-at-login toggle. Each edit goes to the
 * runtime or the lifecycle and the control is set back at once, with its signals blocked, to the
 * snapshot or the login status, which later publications move. followName keeps the save button in
 * step with the field; refresh rewrites every text from the environment and then runs all the
 * syncs.
 */
#include "Velmorine/settings/general_section.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>

#include "Velmorine/settings/return_key.h"
#include "Velmorine/settings/settings_view.h"
#include "Velmorine/store/device_name_preferences.h"
#include "Velmorine/text/language_code.h"
#include "Velmorine/widgets/control_styles.h"
#include "Velmorine/widgets/text_label.h"
#include "Velmorine/widgets/text_styles.h"
#include "Velmorine/widgets/view_text.h"
#include "Velmorine/workspace/peer_identity.h"

namespace velmorine::settings {

namespace {

// Each help line of the form shares this secondary caption style and wraps to the form's width.
widgets::TextLabel* caption(QWidget* parent) {
  auto* label =
      new widgets::TextLabel(widgets::TextStyle::caption, widgets::TextTone::secondary, parent);
  label->setWrapping(true);
  return label;
}

void setIndexQuietly(QComboBox* picker, const std::string& tag) {
  // Blocking keeps change signals quiet while the stored value is restored; a tag not among the
  // items makes findData return -1, which leaves the picker with no selection.
  const QSignalBlocker quiet(picker);
  picker->setCurrentIndex(picker->findData(QString::fromStdString(tag)));
}

}  // namespace

GeneralSection::GeneralSection(SettingsView& view) : view_(view) {
  setObjectName(QStringLiteral("settings.general"));
  form_ = new QFormLayout(this);
  form_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form_->setRowWrapPolicy(QFormLayout::WrapLongRows);

  auto* nameRow = new QHBoxLayout();
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("deviceName.field"));
  // Caps typing at 1024 characters; normalizedName still decides whether a name may be saved.
  name_->setMaxLength(1024);
  save_ = new QPushButton(this);
  save_->setObjectName(QStringLiteral("deviceName.save"));
  save_->setAutoDefault(true);
  nameRow->addWidget(name_, 1);
  nameRow->addWidget(save_);
  nameTitle_ = new QLabel(this);
  // As the field's buddy the title's shortcut moves focus to the field.
  nameTitle_->setBuddy(name_);
  form_->addRow(nameTitle_, nameRow);
  visible_ = caption(this);
  // Rows with an empty title keep captions and buttons under the field column.
  form_->addRow(QString(), visible_);
  automatic_ = new QPushButton(this);
  automatic_->setObjectName(QStringLiteral("deviceName.automatic"));
  automatic_->setAutoDefault(true);
  // A button of its own width, not the field's.
  automatic_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  form_->addRow(QString(), automatic_);
  automaticHelp_ = caption(this);
  form_->addRow(QString(), automaticHelp_);

  // The code another device's owner compares with the one their key-change banner shows: the
  // same whole code in the same groups, for the owner to read out.
  deviceKey_ =
      new widgets::TextLabel(widgets::TextStyle::callout, widgets::TextTone::primary, this);
  deviceKey_->setObjectName(QStringLiteral("settings.deviceKey"));
  deviceKey_->setFont(widgets::monospacedFontFor(widgets::TextStyle::callout, font()));
  deviceKey_->setSelectable(true);
  // Tab reaches it, taking it whole, so that the keyboard copies it as it copies the name; its
  // ring goes round the code, not over its first digits, as a field's frame goes round its text.
  deviceKey_->setFocusPolicy(Qt::StrongFocus);
  deviceKey_->setContentsMargins(4, 2, 4, 2);
  widgets::showKeyboardFocus(deviceKey_);
  deviceKeyTitle_ = new QLabel(this);
  deviceKeyTitle_->setBuddy(deviceKey_);
  form_->addRow(deviceKeyTitle_, deviceKey_);
  deviceKeyHelp_ = caption(this);
  form_->addRow(QString(), deviceKeyHelp_);

  language_ = new QComboBox(this);
  language_->setObjectName(QStringLiteral("settings.language"));
  // Row 0 carries the system tag and gets its text in refresh; the other rows keep the languages'
  // own names.
  language_->addItem(QString(), QString::fromLatin1(text::kSystemLanguage));
  for (const auto& language : text::kSupportedLanguages) {
    language_->addItem(QString::fromUtf8(language.name), QString::fromLatin1(language.code));
  }
  languageTitle_ = new QLabel(this);
  languageTitle_->setBuddy(language_);
  form_->addRow(languageTitle_, language_);

  appearance_ = new QComboBox(this);
  appearance_->setObjectName(QStringLiteral("settings.appearance"));
  // Items follow kAppearances, and refresh names rows 0 to 2 in that same order.
  for (const char* tag : kAppearances) appearance_->addItem(QString(), QString::fromLatin1(tag));
  appearanceTitle_ = new QLabel(this);
  appearanceTitle_->setBuddy(appearance_);
  form_->addRow(appearanceTitle_, appearance_);

  login_ = new QCheckBox(this);
  login_->setObjectName(QStringLiteral("startup.toggle"));
  clickOnReturn(login_);
  form_->addRow(QString(), login_);
  loginCaption_ = caption(this);
  loginCaption_->setObjectName(QStringLiteral("startup.status"));
  form_->addRow(QString(), loginCaption_);

  connect(name_, &QLineEdit::textChanged, this, &GeneralSection::followName);
  connect(name_, &QLineEdit::returnPressed, this, &GeneralSection::saveDeviceName);
  connect(save_, &QPushButton::clicked, this, &GeneralSection::saveDeviceName);
  connect(automatic_, &QPushButton::clicked, this, &GeneralSection::useAutomaticDeviceName);
  // activated fires only on the user's choice, never on the quiet resets in syncPickers, so the
  // handler cannot loop.
  connect(language_, &QComboBox::activated, this, [this](int index) {
    const std::string tag = language_->itemData(index).toString().toStdString();
    view_.model().runtime().updatePreferences(
        [tag](store::AppPreferences& preferences) { preferences.language = tag; });
    // The stored value shows until the runtime publishes the new one.
    syncPickers();
  });
  connect(appearance_, &QComboBox::activated, this, [this](int index) {
    const std::string tag = appearance_->itemData(index).toString().toStdString();
    view_.model().runtime().updatePreferences(
        [tag](store::AppPreferences& preferences) { preferences.appearance = tag; });
    syncPickers();
  });
  connect(login_, &QCheckBox::toggled, this, [this](bool on) {
    // The box is set back at once to the lifecycle's present status; loginStatusPublished runs
    // syncLogin again when the status changes.
    view_.lifecycle().setLaunchAtLogin(on);
    syncLogin();
  });
  connect(&view_.lifecycle(), &shell::DesktopLifecycle::loginStatusPublished, this,
          &GeneralSection::syncLogin);
  refresh();
}

void GeneralSection::refillName() {
  name_->setText(QString::fromStdString(view_.model().snapshot().preferences.displayName));
  // followName runs again so the save button matches the refilled text even when the text itself
  // did not change.
  followName();
}

void GeneralSection::followName() {
  const std::string text = name_->text().toStdString();
  // The stored name is compared with the raw text: with "Desk" stored, typing "Desk" disables
  // Save, while " Desk" counts as different and enables it as long as it normalizes.
  save_->setEnabled(store::DeviceNamePreferences::normalizedName(text).has_value() &&
                    text != view_.model().snapshot().preferences.displayName);
}

void GeneralSection::saveDeviceName() {
  auto& model = view_.model();
  const std::string text = name_->text().toStdString();
  // A name that does not normalize is refused here with a settings error, and the runtime is never
  // asked.
  if (!store::DeviceNamePreferences::normalizedName(text)) {
    model.setSettingsErrorKey("settings.invalidName");
    return;
  }
  // The runtime trims and checks again; it gets the name as typed.
  model.runtime().renameDevice(text, [model = QPointer(&model)](bool saved) {
    if (!saved && model) model->setSettingsErrorKey("deviceName.saveFailed");
  });
}

void GeneralSection::useAutomaticDeviceName() {
  auto& model = view_.model();
  // std::nullopt asks the runtime for the automatic name; a failure shows the same error as a
  // failed save.
  model.runtime().renameDevice(std::nullopt, [model = QPointer(&model)](bool saved) {
    if (!saved && model) model->setSettingsErrorKey("deviceName.saveFailed");
  });
}

void GeneralSection::syncPickers() {
  const auto& preferences = view_.model().snapshot().preferences;
  // Also called right after a user's choice, so a picker shows the stored value until a later
  // refresh reads the new snapshot.
  setIndexQuietly(language_, preferences.language);
  setIndexQuietly(appearance_, preferences.appearance);
}

void GeneralSection::syncLogin() {
  const auto& status = view_.lifecycle().loginStatus();
  {
    // The blocker, ended by the scope before the caption is set, keeps toggled from calling the
    // lifecycle again during this sync.
    const QSignalBlocker quiet(login_);
    // Any status other than kStartupEnabled leaves the box clear.
    login_->setChecked(status == shell::kStartupEnabled);
  }
  // The status is itself a text key, looked up for the caption.
  loginCaption_->setText(view_.environment().text(status));
}

void GeneralSection::refresh() {
  const auto& text = view_.environment();
  setTitle(text.text("settings.general"));
  nameTitle_->setText(text.text("settings.deviceName"));
  name_->setAccessibleName(text.text("settings.deviceName"));
  save_->setText(widgets::buttonTitle(text.text("deviceName.save")));
  visible_->setText(text.text("deviceName.visibleToOthers"));
  automatic_->setText(widgets::buttonTitle(text.text("deviceName.automatic")));
  automaticHelp_->setText(text.text("deviceName.automaticHelp"));
  const auto& fingerprint = view_.model().snapshot().localKeyFingerprint;
  deviceKeyTitle_->setText(text.text("settings.deviceKey"));
  deviceKey_->setAccessibleName(text.text("settings.deviceKey"));
  // An empty fingerprint shows the unknown text in place of a code.
  deviceKey_->setText(fingerprint.empty() ? text.text("settings.deviceKeyUnknown")
                                          : workspace::wholeKeyCode(fingerprint));
  deviceKeyHelp_->setText(text.text("settings.deviceKeyHelp"));
  languageTitle_->setText(text.text("settings.language"));
  language_->setAccessibleName(text.text("settings.language"));
  language_->setItemText(0, text.text("settings.system"));
  appearanceTitle_->setText(text.text("settings.appearance"));
  appearance_->setAccessibleName(text.text("settings.appearance"));
  appearance_->setItemText(0, text.text("settings.system"));
  appearance_->setItemText(1, text.text("settings.light"));
  appearance_->setItemText(2, text.text("settings.dark"));
  login_->setText(text.text("startup.title"));
  // The syncs run after the texts, so the controls take their values from the current snapshot and
  // login status.
  syncPickers();
  syncLogin();
  followName();
}

}  // namespace velmorine::settings
