/*
 * Decodes the raw bytes of a link into its two names and turns the stored target into readable
 * text. parseReparseLink first narrows the buffer to the length the data declares, then reads each
 * name through readName, which checks it against the name area; linkTargetText works on the result
 * alone.
 */
#include "internal/platform/reparse_data.h"

#include "internal/base/format.h"
#include "internal/platform/utf16.h"

namespace orlix::platform {

namespace {

uint32_t readLe(std::span<const std::byte> data, size_t offset, size_t width) {
    uint32_t value = 0;
    // No bounds check here, so callers establish the range first. Bytes 0C 00 00 A0 give
    // 0xA000000C.
    for (size_t i = 0; i < width; ++i) value |= std::to_integer<uint32_t>(data[offset + i]) << (8 * i);
    return value;
}

Result<std::string> readName(std::span<const std::byte> names, uint32_t offset, uint32_t length) {
    // Both values come from 16-bit fields, so their sum cannot wrap. Odd values would split a
    // UTF-16 unit.
    if (offset % 2 != 0 || length % 2 != 0 || offset + length > names.size()) {
        return fail(Error::make("reparse data name lies outside the buffer"));
    }
    std::u16string text(length / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(readLe(names, offset + 2 * i, 2));
    return utf16ToUtf8(text);
}

}  // namespace

Result<ReparseLink> parseReparseLink(std::span<const std::byte> data) {
    constexpr size_t kHeader = 8;
    if (data.size() < kHeader) return fail(Error::make("reparse data is too short"));
    ReparseLink link;
    link.tag = readLe(data, 0, 4);
    const size_t dataLength = readLe(data, 4, 2);
    if (kHeader + dataLength > data.size()) return fail(Error::make("reparse data is longer than its buffer"));
    size_t namesAt = 0;
    if (link.tag == kReparseTagSymlink) {
        // Four 2-byte name fields and the 4-byte flags put the names at byte 20; a mount point has
        // no flags, so its names start at 16.
        namesAt = kHeader + 12;
    } else if (link.tag == kReparseTagMountPoint) {
        namesAt = kHeader + 8;
    } else {
        return fail(errorf("reparse tag 0x%08x is not a link", link.tag));
    }
    // Guarantees that the fixed fields read below lie inside the declared data.
    if (namesAt > kHeader + dataLength) return fail(Error::make("reparse data is too short"));
    const auto body = data.subspan(0, kHeader + dataLength);
    const auto names = body.subspan(namesAt);
    if (link.tag == kReparseTagSymlink) link.relative = (readLe(body, kHeader + 8, 4) & 1) != 0;
    link.substituteName = TRY(readName(names, readLe(body, kHeader, 2), readLe(body, kHeader + 2, 2)));
    link.printName = TRY(readName(names, readLe(body, kHeader + 4, 2), readLe(body, kHeader + 6, 2)));
    return link;
}

std::string linkTargetText(const ReparseLink& link) {
    const std::string& s = link.substituteName;
    if (link.relative || s.size() < 4 || s.compare(0, 4, "\\??\\") != 0) return s;
    std::string rest = s.substr(4);
    // A drive path such as "C:\x" is usable as it stands.
    if (rest.size() >= 2 && rest[1] == ':') return rest;
    if (rest.size() >= 4 && (rest.compare(0, 4, "UNC\\") == 0 || rest.compare(0, 4, "unc\\") == 0)) {
        return std::string("\\\\").append(rest, 4);
    }
    return std::string("\\\\?\\").append(rest);
}

}  // namespace orlix::platform
