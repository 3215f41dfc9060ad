/*
 * Splits Windows paths by text alone, without asking the system whether anything exists.
 * windowsPathRootLength finds where the root ends; cleanWindowsPath copies that root and resolves
 * the rest against a stack of components. extendedLengthPath and directoryChain work on the
 * cleaned text, so they meet doubled or forward separators after the root only when the path came
 * in verbatim.
 */
#include "internal/platform/long_path.h"

namespace orlix::platform {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool hasDrive(std::string_view p) { return p.size() >= 2 && isAsciiLetter(p[0]) && p[1] == ':'; }

bool isVerbatim(std::string_view p) {
    // Only backslashes count here: "//?/C:/x" is not verbatim and is read as a share path instead.
    return p.size() >= 4 && p[0] == '\\' && p[1] == '\\' && (p[2] == '?' || p[2] == '.') && p[3] == '\\';
}

// End of the path component that starts at `from`, and past one separator.
size_t skipComponent(std::string_view p, size_t from, bool withSeparator) {
    size_t i = from;
    while (i < p.size() && !isSeparator(p[i])) ++i;
    if (withSeparator && i < p.size()) ++i;
    return i;
}

}  // namespace

size_t windowsPathRootLength(std::string_view p) {
    if (isVerbatim(p)) {
        std::string_view rest = p.substr(4);
        // "\\?\UNC\server\share\"
        if (rest.size() >= 3 && (rest.substr(0, 3) == "UNC" || rest.substr(0, 3) == "unc") &&
            (rest.size() == 3 || isSeparator(rest[3]))) {
            // Index 8 is the first character after "\\?\UNC\", so the two skips cover the server
            // and the share.
            size_t end = skipComponent(p, 8, true);
            return skipComponent(p, end, true);
        }
        // "\\?\C:\", "\\.\C:", "\\?\Volume{g}\", "\\.\PhysicalDrive0"
        return skipComponent(p, 4, true);
    }
    if (p.size() >= 2 && isSeparator(p[0]) && isSeparator(p[1])) {
        size_t end = skipComponent(p, 2, true);
        return skipComponent(p, end, true);
    }
    if (hasDrive(p)) return p.size() >= 3 && isSeparator(p[2]) ? 3 : 2;
    if (!p.empty() && isSeparator(p[0])) return 1;
    return 0;
}

bool isAbsoluteWindowsPath(std::string_view p) {
    if (isVerbatim(p)) return true;
    if (p.size() >= 2 && isSeparator(p[0]) && isSeparator(p[1])) return true;
    return hasDrive(p) && p.size() >= 3 && isSeparator(p[2]);
}

std::string cleanWindowsPath(std::string_view p) {
    if (isVerbatim(p)) return std::string(p);
    const size_t rootLength = windowsPathRootLength(p);
    std::string root(p.substr(0, rootLength));
    for (char& c : root)
        if (c == '/') c = '\\';
    // False for a bare "C:", where ".." is relative to the drive's current folder and has to stay:
    // "C:..\x" keeps it.
    const bool rooted = !root.empty() && root.back() == '\\';

    std::vector<std::string_view> parts;
    size_t i = rootLength;
    while (i < p.size()) {
        size_t end = skipComponent(p, i, false);
        std::string_view part = p.substr(i, end - i);
        i = end < p.size() ? end + 1 : end;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // "C:\a\..\..\b" pops "a", then drops the second ".." and gives "C:\b"; "a\..\..\b"
            // has no root to stop at and gives "..\b".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
                continue;
            }
            if (rooted) continue;  // nothing above the root
        }
        parts.push_back(part);
    }
    std::string out = root;
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out += '\\';
        out += parts[k];
    }
    if (out.empty()) return ".";
    return out;
}

std::string extendedLengthPath(std::string_view p) {
    if (isVerbatim(p) || !isAbsoluteWindowsPath(p)) return std::string(p);
    std::string cleaned = cleanWindowsPath(p);
    std::string out = "\\\\?\\";
    if (cleaned.size() >= 2 && cleaned[0] == '\\' && cleaned[1] == '\\') {
        // Copying from index 2 drops the share's own two backslashes: "\\server\share\x" becomes
        // "\\?\UNC\server\share\x".
        out.append("UNC\\").append(cleaned, 2);
    } else {
        out.append(cleaned);
    }
    return out;
}

std::vector<std::string> directoryChain(std::string_view path) {
    const std::string cleaned = cleanWindowsPath(path);
    const size_t rootLength = windowsPathRootLength(cleaned);
    std::vector<std::string> chain;
    if (cleaned == ".") return chain;
    size_t i = rootLength;
    while (i < cleaned.size()) {
        size_t end = skipComponent(cleaned, i, false);
        // "C:\a\b" yields "C:\a", then "C:\a\b". The test skips empty components, which a verbatim
        // path may still hold.
        if (end > i) chain.push_back(cleaned.substr(0, end));
        i = end + 1;
    }
    return chain;
}

}  // namespace orlix::platform
