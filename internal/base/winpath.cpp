#include "internal/base/winpath.h"

#include <algorithm>

#include "internal/base/text.h"

namespace orlix::winpath {

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// True when `s` begins with `prefix` ignoring ASCII case, where a separator
// in the prefix matches either separator, and `s` ends or has a separator
// right after the prefix.
bool hasPrefixFold(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (isSeparator(prefix[i])) {
            if (!isSeparator(s[i])) return false;
        } else if (upper(prefix[i]) != upper(s[i])) {
            return false;
        }
    }
    return s.size() == prefix.size() || isSeparator(s[prefix.size()]);
}

// Length of "\\host\share" style prefixes: up to the second separator after
// `start`.
size_t uncLength(std::string_view path, size_t start) {
    int count = 0;
    for (size_t i = start; i < path.size(); ++i) {
        if (isSeparator(path[i]) && ++count == 2) return i;
    }
    return path.size();
}

// A volume name containing a ".." element is not one: "\\a\..\b" would
// otherwise escape its share when cleaned.
size_t validVolumeLength(std::string_view path, size_t n) {
    std::string_view p = path.substr(0, n);
    while (!p.empty()) {
        size_t i = 0;
        while (i < p.size() && !isSeparator(p[i])) ++i;
        if (p.substr(0, i) == "..") return 0;
        p = i < p.size() ? p.substr(i + 1) : std::string_view();
    }
    return n;
}

}  // namespace

size_t volumeNameLength(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':') return 2;
    if (path.empty() || !isSeparator(path[0])) return 0;
    if (hasPrefixFold(path, "\\\\.") || hasPrefixFold(path, "\\\\?") || hasPrefixFold(path, "\\??")) {
        if (path.size() == 3) return 3;
        if (hasPrefixFold(path.substr(4), "UNC")) return validVolumeLength(path, uncLength(path, 8));
        // The element after a device prefix belongs to the volume, so
        // "\\?\C:\" keeps its root.
        const std::string_view rest = path.substr(4);
        const size_t sep = std::find_if(rest.begin(), rest.end(), isSeparator) - rest.begin();
        return validVolumeLength(path, 4 + sep);
    }
    if (path.size() >= 2 && isSeparator(path[1])) return validVolumeLength(path, uncLength(path, 2));
    return 0;
}

std::string fromSlash(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

std::string toSlash(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string volumeName(std::string_view path) { return fromSlash(path.substr(0, volumeNameLength(path))); }

std::string clean(std::string_view original) {
    const size_t volLen = volumeNameLength(original);
    const std::string_view path = original.substr(volLen);
    if (path.empty()) {
        if (volLen > 1 && isSeparator(original[0]) && isSeparator(original[1])) return fromSlash(original);
        return std::string(original) + ".";
    }
    const bool rooted = isSeparator(path[0]);
    const size_t n = path.size();
    std::string out;
    out.reserve(n + 2);
    // Whether the output stopped being a prefix of the input: only a
    // rewritten path is guarded against turning into a drive or device path.
    bool rewritten = false;
    const auto append = [&](char c) {
        if (!rewritten && (out.size() >= n || path[out.size()] != c)) rewritten = true;
        out += c;
    };
    size_t r = 0, dotdot = 0;
    if (rooted) {
        append(kSeparator);
        r = dotdot = 1;
    }
    while (r < n) {
        if (isSeparator(path[r])) {
            ++r;
        } else if (path[r] == '.' && (r + 1 == n || isSeparator(path[r + 1]))) {
            ++r;
        } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || isSeparator(path[r + 2]))) {
            r += 2;
            if (out.size() > dotdot) {
                // Back up to the separator before the last element, and drop it.
                size_t w = out.size() - 1;
                while (w > dotdot && !isSeparator(out[w])) --w;
                out.resize(w);
            } else if (!rooted) {
                if (!out.empty()) append(kSeparator);
                append('.');
                append('.');
                dotdot = out.size();
            }
        } else {
            if ((rooted && out.size() != 1) || (!rooted && !out.empty())) append(kSeparator);
            for (; r < n && !isSeparator(path[r]); ++r) append(path[r]);
        }
    }
    if (out.empty()) append('.');

    if (volLen == 0 && rewritten) {
        // Keep a relative result relative: a colon in its first element
        // would read as a drive, and "\??\" as a device path.
        const size_t firstSep = std::find_if(out.begin(), out.end(), isSeparator) - out.begin();
        if (out.substr(0, firstSep).find(':') != std::string::npos) {
            out.insert(0, ".\\");
        } else if (out.size() >= 3 && isSeparator(out[0]) && out[1] == '?' && out[2] == '?') {
            out.insert(0, "\\.");
        }
    }
    return fromSlash(original.substr(0, volLen)) + fromSlash(out);
}

std::string join(std::initializer_list<std::string_view> elements) {
    std::string b;
    char last = 0;
    for (std::string_view e : elements) {
        if (b.empty()) {
            // The first non-empty element goes in unchanged.
        } else if (isSeparator(last)) {
            // Never turn separate elements into a share name ("\\").
            while (!e.empty() && isSeparator(e.front())) e.remove_prefix(1);
            // "\" + "??" would read as a device path.
            if (b.size() == 1 && e.starts_with("??") && (e.size() == 2 || isSeparator(e[2]))) b += ".\\";
        } else if (last == ':') {
            // "C:" + "f" stays relative to the drive's current folder.
        } else {
            b += kSeparator;
            last = kSeparator;
        }
        if (!e.empty()) {
            b += e;
            last = e.back();
        }
    }
    if (b.empty()) return "";
    return clean(b);
}

std::string base(std::string_view path) {
    if (path.empty()) return ".";
    while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
    path.remove_prefix(volumeNameLength(path));
    size_t i = path.size();
    while (i > 0 && !isSeparator(path[i - 1])) --i;
    path.remove_prefix(i);
    if (path.empty()) return std::string(1, kSeparator);
    return std::string(path);
}

std::string dir(std::string_view path) {
    const size_t volLen = volumeNameLength(path);
    size_t i = path.size();
    while (i > volLen && !isSeparator(path[i - 1])) --i;
    const std::string d = clean(path.substr(volLen, i - volLen));
    const std::string vol = fromSlash(path.substr(0, volLen));
    if (d == "." && volLen > 2) return vol;  // a share or device
    return vol + d;
}

std::string ext(std::string_view path) {
    for (size_t i = path.size(); i-- > 0 && !isSeparator(path[i]);) {
        if (path[i] == '.') return std::string(path.substr(i));
    }
    return "";
}

bool isAbs(std::string_view path) {
    const size_t l = volumeNameLength(path);
    if (l == 0) return false;
    if (isSeparator(path[0]) && isSeparator(path[1])) return true;
    return path.size() > l && isSeparator(path[l]);
}

Result<std::string> rel(std::string_view basePath, std::string_view target) {
    const auto cannot = [&] {
        return fail(Error::make("Rel: can't make " + std::string(target) + " relative to " + std::string(basePath)));
    };
    const std::string baseVol = volumeName(basePath);
    const std::string targVol = volumeName(target);
    std::string b = clean(basePath);
    std::string t = clean(target);
    if (equalFoldAscii(t, b)) return std::string(".");
    b.erase(0, baseVol.size());
    t.erase(0, targVol.size());
    if (b == ".")
        b.clear();
    else if (b.empty() && baseVol.size() > 2)
        b = std::string(1, kSeparator);  // a share's root

    const bool baseRooted = !b.empty() && b[0] == kSeparator;
    const bool targRooted = !t.empty() && t[0] == kSeparator;
    if (baseRooted != targRooted || !equalFoldAscii(baseVol, targVol)) return cannot();

    // Find the first element where the two differ.
    const size_t bl = b.size(), tl = t.size();
    size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
    for (;;) {
        // Both used up: the paths name the same place ("\\h\s" and "\\h\s\").
        if (b0 == bl && t0 == tl) return std::string(".");
        while (bi < bl && b[bi] != kSeparator) ++bi;
        while (ti < tl && t[ti] != kSeparator) ++ti;
        if (!equalFoldAscii(std::string_view(t).substr(t0, ti - t0), std::string_view(b).substr(b0, bi - b0))) break;
        if (bi < bl) ++bi;
        if (ti < tl) ++ti;
        b0 = bi;
        t0 = ti;
    }
    if (std::string_view(b).substr(b0, bi - b0) == "..") return cannot();
    if (b0 != bl) {
        // Climb out of what is left of the base, then go down into the target.
        const size_t seps = static_cast<size_t>(std::count(b.begin() + b0, b.end(), kSeparator));
        std::string out = "..";
        for (size_t i = 0; i < seps; ++i) out += "\\..";
        if (t0 != tl) {
            out += kSeparator;
            out += t.substr(t0);
        }
        return out;
    }
    return t.substr(t0);
}

}  // namespace orlix::winpath
