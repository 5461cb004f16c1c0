#pragma once

// Numbers and dates as the transfer and library views write them, in the locale of the
// language preference.

#include <QLocale>
#include <QString>
#include <cstdint>
#include <string_view>

#include "Velmorine/store/store_date.h"
#include "Velmorine/widgets/view_dates.h"

namespace velmorine::library {

using widgets::dateText;
using widgets::dateTimeText;
using widgets::viewLocale;
QString byteCountText(std::uint64_t count, std::string_view language);

}  // namespace velmorine::library
