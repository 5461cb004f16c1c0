#pragma once

// The buttons the received library's sections are made of.

#include <QPushButton>
#include <QToolButton>

#include "Velmorine/widgets/symbols.h"

namespace velmorine::library {

// A named button that never becomes a dialog's default.
inline QPushButton* plainButton(const char* name) {
  auto* button = new QPushButton;
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoDefault(false);
  return button;
}

inline QToolButton* iconButton(const char* name, const char* symbol, const QStyle* style) {
  auto* button = new QToolButton;
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoRaise(true);
  button->setIcon(widgets::symbolIcon(symbol, style));
  return button;
}

}  // namespace velmorine::library
