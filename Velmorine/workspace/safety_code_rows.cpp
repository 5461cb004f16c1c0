#include "Velmorine/workspace/safety_code_rows.h"

#include <QStringList>

namespace velmorine::workspace {

QString safetyCodeRows(const QString& code) {
  const QStringList groups = code.split(QLatin1Char('-'), Qt::SkipEmptyParts);
  QStringList rows;
  for (qsizetype first = 0; first < groups.size(); first += kSafetyCodeGroupsPerRow) {
    rows.append(groups.mid(first, kSafetyCodeGroupsPerRow).join(QLatin1Char(' ')));
  }
  return rows.join(QLatin1Char('\n'));
}

}  // namespace velmorine::workspace
