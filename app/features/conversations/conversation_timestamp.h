// The short time label of the conversation rows, also under the home rows,
// and the local-time skeleton formatter both use.
#pragma once

#include <string>
#include <string_view>

#include "app/l10n/app_localizations.h"
#include "toolkit/async/clock.h"
#include "toolkit/json/date_time.h"

namespace velmarin::conversations {

// `time` in local time as the locale writes an ICU skeleton ("Hm", "E",
// "yMMMd"); ISO-8601 when ICU has no formatter for it.
std::string formatLocalSkeleton(const jsonkit::DateTime& time, std::string_view skeleton,
                                std::string_view locale);

// By whole 24-hour periods back from `now`: 0 the time ("Hm"), 1 "Yesterday",
// 2 to 6 and any time more than a day ahead the weekday ("E"), else
// "dd/MM/yy".
std::string formatConversationTimestamp(const l10n::AppLocalizations& texts,
                                        const jsonkit::DateTime& time, async::WallTime now);

}  // namespace velmarin::conversations
