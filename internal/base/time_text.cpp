/*
 * Converts between nanoseconds since 1970 and RFC 3339 text by its own calendar arithmetic, with
 * no use of the system's time zone. Formatting splits the count into days, second of day and
 * nanoseconds, then turns the days into a date. Parsing walks the text with one shared position,
 * checks each field's range, turns the date back into days and subtracts the zone offset. The two
 * date functions are inverses of each other.
 */
#include "internal/base/time_text.h"

#include <cstdint>
#include <limits>

namespace orlix {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. The adjustment rounds down for negative years, so yoe
    // stays within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the year becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
    // 135080 - 719468 is 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out of doe before dividing, so that the last day of a leap year does not
    // spill into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March as 0, so 10 and 11 are January and February, and the next line
    // moves those into the following calendar year.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be within 1 to 12, as it indexes the table; the parser checks it before calling.
unsigned daysInMonth(int64_t y, unsigned m) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Pads with zeros on the left and drops digits beyond the width: 5 in width 2 gives "05". The
// width may not exceed the 20 bytes of the buffer.
void appendDigits(std::string& out, uint64_t v, int width) {
    char buf[20];
    for (int i = width - 1; i >= 0; --i) {
        buf[i] = char('0' + v % 10);
        v /= 10;
    }
    out.append(buf, static_cast<size_t>(width));
}

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

}  // namespace

std::string formatTimeRFC3339(SystemTime t) {
    const int64_t total = t.time_since_epoch().count();
    int64_t seconds = total / kNanosPerSecond;
    int64_t nanos = total % kNanosPerSecond;
    // Division rounds toward zero, so times before 1970 need a borrow here and again for the day.
    // A count of -1 becomes second -1 with 999999999 nanoseconds, then day -1 with second 86399:
    // 1969-12-31T23:59:59.999999999Z.
    if (nanos < 0) {
        nanos += kNanosPerSecond;
        --seconds;
    }
    int64_t days = seconds / kSecondsPerDay;
    int64_t secOfDay = seconds % kSecondsPerDay;
    if (secOfDay < 0) {
        secOfDay += kSecondsPerDay;
        --days;
    }
    int64_t year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(days, year, month, day);

    std::string out;
    out.reserve(30);
    appendDigits(out, static_cast<uint64_t>(year), 4);
    out += '-';
    appendDigits(out, month, 2);
    out += '-';
    appendDigits(out, day, 2);
    out += 'T';
    appendDigits(out, static_cast<uint64_t>(secOfDay / 3600), 2);
    out += ':';
    appendDigits(out, static_cast<uint64_t>(secOfDay / 60 % 60), 2);
    out += ':';
    appendDigits(out, static_cast<uint64_t>(secOfDay % 60), 2);
    if (nanos != 0) {
        // Written with all nine digits first, so leading zeros survive: 5000000 gives "005". The
        // value is not zero, so the trimming loop meets another digit before the string runs out.
        std::string fraction;
        appendDigits(fraction, static_cast<uint64_t>(nanos), 9);
        while (fraction.back() == '0') fraction.pop_back();
        out += '.';
        out += fraction;
    }
    out += 'Z';
    return out;
}

Result<SystemTime> parseTimeRFC3339(std::string_view text) {
    const auto bad = [&](std::string_view reason) {
        return fail(Error::make("parsing time \"" + std::string(text) + "\": " + std::string(reason)));
    };
    size_t pos = 0;
    // Reads exactly n digits and moves pos only on success.
    const auto digits = [&](size_t n, int64_t& v) {
        if (pos + n > text.size()) return false;
        v = 0;
        for (size_t i = 0; i < n; ++i) {
            const char c = text[pos + i];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        pos += n;
        return true;
    };
    const auto expect = [&](char a, char b) {
        if (pos >= text.size() || (text[pos] != a && text[pos] != b)) return false;
        ++pos;
        return true;
    };

    int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(4, year) || !expect('-', '-') || !digits(2, month) || !expect('-', '-') || !digits(2, day) ||
        !expect('T', 't') || !digits(2, hour) || !expect(':', ':') || !digits(2, minute) || !expect(':', ':') ||
        !digits(2, second))
        return bad("not in the form YYYY-MM-DDTHH:MM:SSZ");
    if (month < 1 || month > 12) return bad("month out of range");
    if (day < 1 || day > static_cast<int64_t>(daysInMonth(year, static_cast<unsigned>(month))))
        return bad("day out of range");
    if (hour > 23) return bad("hour out of range");
    if (minute > 59) return bad("minute out of range");
    // A leap second written as 60 is refused too.
    if (second > 59) return bad("second out of range");

    int64_t nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        size_t n = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            if (++n > 9) return bad("fraction has more than nine digits");
            nanos = nanos * 10 + (text[pos] - '0');
            ++pos;
        }
        if (n == 0) return bad("empty fraction");
        // Scales the fraction to nanoseconds: ".25" reads as 25 with two digits, and seven more
        // factors of ten make 250000000.
        for (; n < 9; ++n) nanos *= 10;
    }

    int64_t offsetSeconds = 0;
    if (expect('Z', 'z')) {
        // UTC
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const int64_t sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int64_t oh = 0, om = 0;
        if (!digits(2, oh) || !expect(':', ':') || !digits(2, om) || oh > 23 || om > 59)
            return bad("bad time zone offset");
        // Local time is ahead of UTC for a positive offset, so it is subtracted below:
        // 12:00:00+02:00 is 10:00:00Z.
        offsetSeconds = sign * (oh * 3600 + om * 60);
    } else {
        return bad("missing time zone");
    }
    if (pos != text.size()) return bad("extra text after the time");

    const int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const int64_t seconds = days * kSecondsPerDay + hour * 3600 + minute * 60 + second - offsetSeconds;
    // Nanoseconds in 64 bits reach from 1677 to 2262.
    constexpr int64_t limit = std::numeric_limits<int64_t>::max() / kNanosPerSecond - 1;
    // The limit lies a second inside the range, so neither the multiplication nor adding the
    // fraction can overflow.
    if (seconds > limit || seconds < -limit) return bad("year out of range");
    return SystemTime(std::chrono::nanoseconds(seconds * kNanosPerSecond + nanos));
}

}  // namespace orlix
