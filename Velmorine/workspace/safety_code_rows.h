#pragma once

// The safety code laid out the same way on both devices, so that two people can compare it row
// by row: its dash-separated groups four to a row (twelve groups make three rows), the groups of
// a row separated by spaces, the rows by line breaks. A text without dashes is one group.

#include <QString>

namespace velmorine::workspace {

inline constexpr int kSafetyCodeGroupsPerRow = 4;

QString safetyCodeRows(const QString& code);

}  // namespace velmorine::workspace
