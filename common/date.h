#pragma once

namespace velk {

// A point in time as seconds since 1970-01-01 00:00 UTC, fractions kept: a date of the
// settings suite, and the file provider's modification and last-used dates.
struct Date {
    double secondsSince1970 = 0;
    bool operator==(const Date&) const = default;
};

}  // namespace velk
