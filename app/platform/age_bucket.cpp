/*
 * Labels an age by its whole days, rounded down: 167 hours is 6 days, "lt_7d", while 168 hours is
 * 7 days, "lt_30d".
 */
#include "app/platform/age_bucket.h"

namespace velmarin::services {

std::string ageBucket(std::chrono::microseconds age) {
    if (age < std::chrono::microseconds::zero()) return "unknown";
    const auto days = std::chrono::duration_cast<std::chrono::hours>(age).count() / 24;
    if (days < 1) return "lt_1d";
    if (days < 7) return "lt_7d";
    if (days < 30) return "lt_30d";
    if (days < 180) return "lt_180d";
    return "gte_180d";
}

}  // namespace velmarin::services
