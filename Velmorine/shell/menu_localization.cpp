/*
 * Retitles the program's menus with the text of localisation keys in the current language.
 * `install` sets this object as an application-wide event filter and refreshes once; after that
 * each menu is retitled as it is shown. `setLanguage` queues a `refresh` for the next turn of the
 * event loop. `refresh` walks every widget and retitles each menu and each submenu of a menu bar.
 * Actions with no key are matched against the standard edit-action table and take its key's text.
 */
#include "Velmorine/shell/menu_localization.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <algorithm>
#include <array>

#include "Velmorine/widgets/view_text.h"

namespace velmorine::shell {

namespace {

// Each entry pairs Qt's object name and Qt's untranslated title with a key; `standardActionOf`
// matches on the first two.
constexpr std::array kStandardEditActions = {
    StandardEditAction{"edit-undo", "&Undo", "menu.standard.undo"},
    StandardEditAction{"edit-redo", "&Redo", "menu.standard.redo"},
    StandardEditAction{"edit-cut", "Cu&t", "menu.standard.cut"},
    StandardEditAction{"edit-copy", "&Copy", "menu.standard.copy"},
    StandardEditAction{"edit-paste", "&Paste", "menu.standard.paste"},
    StandardEditAction{"edit-delete", "Delete", "menu.standard.delete"},
    StandardEditAction{"select-all", "Select All", "menu.standard.selectAll"},
};

QString latin(std::string_view text) {
  // The table holds only ASCII literals, so reading them as Latin-1 keeps them as they are.
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The standard action that `action` is: by its object name, else (a line edit names none) by the
// title Qt gave it in the widget's translation context.
const StandardEditAction* standardActionOf(const QAction* action) {
  const QString name = action->objectName();
  if (!name.isEmpty()) {
    const auto found = std::ranges::find_if(
        kStandardEditActions, [&](const auto& entry) { return name == latin(entry.objectName); });
    // A named action missing from the table gets no fallback by title and is left as it is.
    return found == kStandardEditActions.end() ? nullptr : &*found;
  }
  // Only the part before a tab is compared, so "&Copy\tCtrl+C" still matches Qt's translated
  // "&Copy".
  const QString title = action->text().section(QLatin1Char('\t'), 0, 0);
  for (const auto& entry : kStandardEditActions) {
    const std::string source(entry.qtTitle);
    if (title == QCoreApplication::translate("QLineEdit", source.c_str()) ||
        title == QCoreApplication::translate("QWidgetTextControl", source.c_str())) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace

std::span<const StandardEditAction> standardEditActions() { return kStandardEditActions; }

// Example: text "Save" with previous "Save\tCtrl+S" finds the tab at 4 and appends "\tCtrl+S", so
// the shortcut hint survives the retitle.
QString actionTitle(const QString& text, const QString& previous) {
  QString title = widgets::buttonTitle(text);
  const qsizetype tab = previous.indexOf(QLatin1Char('\t'));
  if (tab >= 0) title += previous.mid(tab);
  return title;
}

void setActionKey(QAction* action, std::string_view key, const QString& text) {
  action->setProperty(kTextKeyProperty, QString::fromStdString(std::string(key)));
  const QString title = actionTitle(text, action->text());
  // Setting the text only when it differs avoids a needless change and repaint.
  if (action->text() != title) action->setText(title);
}

MenuLocalization::MenuLocalization(widgets::TextLookup lookup, QObject* parent)
    : QObject(parent), lookup_(std::move(lookup)) {}

MenuLocalization::~MenuLocalization() {
  // If the application is already gone there is no filter left to remove.
  if (installed_ && QCoreApplication::instance() != nullptr) {
    QCoreApplication::instance()->removeEventFilter(this);
  }
}

void MenuLocalization::install() {
  if (installed_ || QCoreApplication::instance() == nullptr) return;
  QCoreApplication::instance()->installEventFilter(this);
  installed_ = true;
  refresh();
}

void MenuLocalization::setLanguage(std::string language) {
  language_ = std::move(language);
  // With `this` as the context, the queued refresh is dropped if this object is destroyed first.
  QTimer::singleShot(0, this, &MenuLocalization::refresh);
}

QString MenuLocalization::text(std::string_view key) const {
  return QString::fromStdString(lookup_(key, language_));
}

void MenuLocalization::retitle(QMenu* menu) const {
  if (menu == nullptr) return;
  if (const auto key = menu->menuAction()->property(kTextKeyProperty); key.isValid()) {
    const QString title = actionTitle(text(key.toString().toStdString()));
    if (menu->title() != title) menu->setTitle(title);
  }
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    if (const auto key = action->property(kTextKeyProperty); key.isValid()) {
      const QString title = actionTitle(text(key.toString().toStdString()), action->text());
      if (action->text() != title) action->setText(title);
    } else if (const auto* standard = standardActionOf(action)) {
      // Once named, the action is found by its object name on later retitles, after its text is
      // localised and no longer matches Qt's title.
      if (action->objectName().isEmpty()) action->setObjectName(latin(standard->objectName));
      const QString title = actionTitle(text(standard->key), action->text());
      if (action->text() != title) action->setText(title);
    }
  }
}

void MenuLocalization::refresh() {
  // Guards against re-entry, and `eventFilter` skips show events while a pass runs.
  if (refreshing_) return;
  refreshing_ = true;
  for (QWidget* widget : QApplication::allWidgets()) {
    if (auto* menu = qobject_cast<QMenu*>(widget)) {
      retitle(menu);
    } else if (auto* bar = qobject_cast<QMenuBar*>(widget)) {
      for (QAction* action : bar->actions()) {
        if (auto* submenu = action->menu()) retitle(submenu);
      }
    }
  }
  refreshing_ = false;
}

bool MenuLocalization::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show && !refreshing_) {
    if (auto* menu = qobject_cast<QMenu*>(watched)) retitle(menu);
  }
  // Returning false lets every event, a show included, go on to its widget.
  return false;
}

}  // namespace velmorine::shell
