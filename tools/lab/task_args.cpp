/*
 * Checks the words of the task command and turns them into typed values without touching the lab.
 * The three fixed words are read first, then pairs of option and value, and last come the rules on
 * which options may go together. Partition references and sizes have parsers of their own, whose
 * errors are passed up unchanged. Code that builds requests relies on these checks, above all on a
 * grow task having exactly one source.
 */
#include "tools/lab/task_args.h"

#include <charconv>
#include <cmath>

#include "internal/base/format.h"
#include "internal/base/text.h"

namespace orlix::labtool {

// On success exactly one of letter and number is set, and locate() picks its kind of lookup by
// that.
Result<PartitionRef> parsePartitionRef(std::string_view text) {
    PartitionRef ref;
    std::string_view t = text;
    // "c:" is cut to "c" and stored as 'C'. A single digit such as "3" is not a letter and goes on
    // to the number part.
    if (t.size() == 2 && t[1] == ':') t = t.substr(0, 1);
    if (t.size() == 1 && std::isalpha(static_cast<unsigned char>(t[0]))) {
        ref.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
        return ref;
    }
    if (!t.empty() && t[0] == '#') t.remove_prefix(1);
    uint32_t n = 0;
    // from_chars stops at the first character that is not a digit, so the end is compared too:
    // "3x" is refused. Overflow shows in ec, and zero is refused as well.
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || n == 0)
        return fail(errorf("%q is neither a drive letter (C:) nor a partition number (#3)", text));
    ref.number = n;
    return ref;
}

// Splits the text after the leading digits and points, so "1.5GiB" becomes "1.5" and "gib". A sign
// is not part of the number, so "-1GiB" is refused for having none.
Result<uint64_t> parseSize(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
    const std::string number(text.substr(0, i));
    std::string unit(trimSpace(text.substr(i)));
    for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Unit {
        const char* name;
        double bytes;
    };
    static constexpr Unit units[] = {
        {"b", 1},       {"kib", 1024.0}, {"mib", 1024.0 * 1024}, {"gib", 1024.0 * 1024 * 1024},
        {"tib", 1024.0 * 1024 * 1024 * 1024}, {"kb", 1e3}, {"mb", 1e6}, {"gb", 1e9}, {"tb", 1e12},
    };
    // Zero stands for an unknown unit, since no entry in the table has that factor.
    double factor = 0;
    for (const Unit& u : units)
        if (unit == u.name) factor = u.bytes;
    if (number.empty() || number.find('.') != number.rfind('.'))
        return fail(errorf("%q is not a size: write a number and a unit, e.g. 2GiB or 512MiB", text));
    if (factor == 0)
        return fail(errorf("%q has no unit I know: use B, KiB, MiB, GiB, TiB, KB, MB, GB or TB", text));
    // "1.5GiB" gives 1.5 * 1073741824 = 1610612736 bytes.
    const double bytes = std::floor(std::stod(number) * factor);
    // The limit lies a little below 2 to the power of 64, about 1.845e19, because converting a
    // larger double to uint64_t is undefined.
    if (!(bytes >= 0) || bytes >= 1.8e19) return fail(errorf("%q is too large", text));
    return static_cast<uint64_t>(bytes);
}

Result<TaskArgs> parseTaskArgs(Args args) {
    TaskArgs a;
    if (args.size() < 3) return fail(Error::make("expected DIR, a scenario and a partition"));
    a.dir = std::string(args[0]);
    a.scenario = std::string(args[1]);
    if (a.scenario != "grow" && a.scenario != "release")
        return fail(errorf("unknown scenario %q: use grow or release", a.scenario));
    a.target = TRY(parsePartitionRef(args[2]));
    for (size_t i = 3; i < args.size(); ++i) {
        const std::string_view opt = args[i];
        // Each option takes a value, so this check covers them all and must come before the index
        // moves on. When an option is repeated, the last value stands.
        if (i + 1 >= args.size()) return fail(errorf("%s needs a value", opt));
        const std::string_view value = args[++i];
        if (opt == "--from")
            a.from = TRY(parsePartitionRef(value));
        else if (opt == "--migrate")
            a.migrate = TRY(parsePartitionRef(value));
        else if (opt == "--from-free") {
            if (value != "left" && value != "right") return fail(errorf("--from-free takes left or right, not %q", value));
            a.fromFree = std::string(value);
        } else if (opt == "--size")
            a.size = TRY(parseSize(value));
        else if (opt == "--front")
            a.front = TRY(parseSize(value));
        else if (opt == "--back")
            a.back = TRY(parseSize(value));
        else if (opt == "--disk") {
            uint32_t n = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            // The whole word must be a number. Unlike a partition number, 0 is accepted here.
            if (ec != std::errc() || end != value.data() + value.size()) return fail(errorf("bad disk number %q", value));
            a.disk = n;
        } else if (opt == "-o")
            a.out = std::string(value);
        else
            return fail(errorf("unknown option %q", opt));
    }
    // Checked after the loop so that the order of the options does not matter. Using two sources
    // at once, or none, would leave growRequest() without a clear case.
    if (a.scenario == "grow") {
        const int sources = (a.from ? 1 : 0) + (a.migrate ? 1 : 0) + (a.fromFree ? 1 : 0);
        if (sources != 1) return fail(Error::make("grow takes exactly one of --from, --from-free and --migrate"));
        if (a.front || a.back) return fail(Error::make("--front and --back belong to release"));
    } else if (a.from || a.migrate || a.fromFree || a.size) {
        return fail(Error::make("release takes --front and --back only"));
    }
    return a;
}

}  // namespace orlix::labtool
