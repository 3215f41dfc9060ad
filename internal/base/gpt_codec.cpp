#include "internal/base/gpt_codec.h"

#include <algorithm>
#include <cstring>

#include "internal/base/crc32.h"
#include "internal/base/format.h"
#include "internal/base/little_endian.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"

namespace orlix::gpt {

namespace {

constexpr std::string_view kSignature = "EFI PART";

using le::load;
using le::store;

Guid loadGuid(std::span<const std::byte> b, size_t off) {
    Guid g;
    std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(off), 16, g.begin());
    return g;
}

void storeGuid(std::span<std::byte> b, size_t off, const Guid& g) {
    std::copy(g.begin(), g.end(), b.begin() + static_cast<std::ptrdiff_t>(off));
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a group of hex digits as a number; the group's length was checked.
Result<uint64_t> parseHexNumber(std::string_view digits, int bits) {
    uint64_t v = 0;
    for (char c : digits) {
        int d = hexValue(c);
        if (d < 0) return fail(errorf("strconv.ParseUint: parsing %q: invalid syntax", digits));
        v = v << 4 | static_cast<uint64_t>(d);
    }
    if (bits < 64 && v >> bits) return fail(errorf("strconv.ParseUint: parsing %q: value out of range", digits));
    return v;
}

Status parseHexBytes(std::string_view digits, std::span<std::byte> out) {
    if (digits.size() != out.size() * 2) return fail(Error::make("invalid hex length"));
    for (size_t i = 0; i < out.size(); ++i) {
        int hi = hexValue(digits[2 * i]), lo = hexValue(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            size_t bad = hi < 0 ? 2 * i : 2 * i + 1;
            unsigned char c = static_cast<unsigned char>(digits[bad]);
            // Go's %#U form of the byte.
            std::string shown = c >= 0x20 && c < 0x7F ? format("U+%04X %s", c, quoteRune(c)) : format("U+%04X", c);
            return fail(errorf("encoding/hex: invalid byte: %s", shown));
        }
        out[i] = std::byte(static_cast<uint8_t>(hi << 4 | lo));
    }
    return ok();
}

// The name field is 72 bytes at offset 56, or 36 UTF-16LE units. It is cleared first, so that a
// shorter name leaves nothing of the old one behind and ends in zero units; a name that fills the
// field has no terminator.
void storeName(std::span<std::byte> out, std::string_view utf8) {
    std::fill_n(out.begin() + 56, 72, std::byte{0});
    size_t unit = 0;
    while (!utf8.empty() && unit < kNameUnits) {
        char32_t r;
        size_t n = unicode::decodeUtf8(utf8, r);
        utf8.remove_prefix(n);
        if (r >= 0x10000) {
            // A character above U+FFFF needs two units, and the name ends before it rather than
            // keep half a pair. U+1F600 minus 0x10000 is 0xF600, which splits into D83D and DE00.
            if (unit + 2 > kNameUnits) break;
            char32_t v = r - 0x10000;
            store(out, 56 + 2 * unit++, 2, 0xD800 + (v >> 10));
            store(out, 56 + 2 * unit++, 2, 0xDC00 + (v & 0x3FF));
        } else {
            store(out, 56 + 2 * unit++, 2, r);
        }
    }
}

std::string loadName(std::span<const std::byte> in) {
    std::string name;
    for (size_t unit = 0; unit < kNameUnits; ++unit) {
        char32_t c = static_cast<char32_t>(load(in, 56 + 2 * unit, 2));
        if (c == 0) break;
        // A high surrogate followed by a low one becomes a single character, and the extra ++unit
        // skips the second half. The bound keeps the look-ahead within the name field. A surrogate
        // without its partner is passed on alone.
        if (c >= 0xD800 && c < 0xDC00 && unit + 1 < kNameUnits) {
            char32_t lo = static_cast<char32_t>(load(in, 56 + 2 * (unit + 1), 2));
            if (lo >= 0xDC00 && lo < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                ++unit;
            }
        }
        unicode::appendUtf8(name, c);
    }
    return name;
}

}  // namespace

Result<Guid> parseGuid(std::string_view text) {
    std::string_view s = trimSpace(text);
    if (s.starts_with('{')) s.remove_prefix(1);
    if (s.ends_with('}')) s.remove_suffix(1);
    std::string lower(s);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    // The groups are views into lower, which must not change from here on.
    std::vector<std::string_view> groups;
    std::string_view rest = lower;
    for (;;) {
        size_t dash = rest.find('-');
        groups.push_back(rest.substr(0, dash));
        if (dash == std::string_view::npos) break;
        rest.remove_prefix(dash + 1);
    }
    static constexpr size_t kLengths[] = {8, 4, 4, 4, 12};
    bool shaped = groups.size() == 5;
    for (size_t i = 0; shaped && i < 5; ++i) shaped = groups[i].size() == kLengths[i];
    if (!shaped) return fail(errorf("invalid GUID: %q", text));

    Guid g{};
    std::span<std::byte> bytes(g);
    auto a = parseHexNumber(groups[0], 32);
    if (!a) return fail(errorf("parse GUID %q: %w", text, a.error()));
    auto b = parseHexNumber(groups[1], 16);
    if (!b) return fail(errorf("parse GUID %q: %w", text, b.error()));
    auto c = parseHexNumber(groups[2], 16);
    if (!c) return fail(errorf("parse GUID %q: %w", text, c.error()));
    // The first three groups are stored as little-endian numbers, the last two byte by byte:
    // c12a7328-f81f-11d2-ba4b-00a0c93ec93b becomes 28 73 2a c1, 1f f8, d2 11, then ba 4b 00 a0 c9
    // 3e c9 3b.
    store(bytes, 0, 4, *a);
    store(bytes, 4, 2, *b);
    store(bytes, 6, 2, *c);
    if (auto st = parseHexBytes(groups[3], bytes.subspan(8, 2)); !st)
        return fail(errorf("parse GUID %q: %w", text, st.error()));
    if (auto st = parseHexBytes(groups[4], bytes.subspan(10, 6)); !st)
        return fail(errorf("parse GUID %q: %w", text, st.error()));
    return g;
}

std::string formatGuid(const Guid& g) {
    std::span<const std::byte> b(g);
    auto u = [&](size_t i) { return std::to_integer<uint8_t>(b[i]); };
    return format("%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", static_cast<uint32_t>(load(b, 0, 4)),
                  static_cast<uint16_t>(load(b, 4, 2)), static_cast<uint16_t>(load(b, 6, 2)), u(8), u(9), u(10), u(11),
                  u(12), u(13), u(14), u(15));
}

std::string formatGuidBraced(const Guid& g) { return "{" + formatGuid(g) + "}"; }

bool isZero(const Guid& g) {
    return std::all_of(g.begin(), g.end(), [](std::byte b) { return b == std::byte{0}; });
}

uint32_t checksum(std::span<const std::byte> bytes) { return crc32(bytes); }

// The checks run from outside in: a sector long enough for the fixed offsets, then the signature,
// then a header size that may be used as the length of the CRC range, and only after the CRC are
// the other fields taken over. The entry array is not looked at; that is checkArray's part.
Result<Header> parseHeader(std::span<const std::byte> sector, uint64_t lba) {
    if (sector.size() < kHeaderSize) return fail(errorf("sector size %d is smaller than GPT header", sector.size()));
    if (std::memcmp(sector.data(), kSignature.data(), kSignature.size()) != 0)
        return fail(errorf("invalid GPT header signature at LBA %d", lba));
    Header h;
    h.headerSize = static_cast<uint32_t>(load(sector, 12, 4));
    if (h.headerSize < kHeaderSize || h.headerSize > sector.size())
        return fail(errorf("invalid GPT header size %d at LBA %d", h.headerSize, lba));
    h.headerCrc = static_cast<uint32_t>(load(sector, 16, 4));
    // The CRC was computed with its own field at zero, so it is checked on a copy with bytes 16 to
    // 19 cleared.
    std::vector<std::byte> covered(sector.begin(), sector.begin() + h.headerSize);
    store(covered, 16, 4, 0);
    uint32_t got = crc32(covered);
    if (got != h.headerCrc)
        return fail(errorf("invalid GPT header CRC at LBA %d: got %08x want %08x", lba, got, h.headerCrc));
    // Keeps the whole sector, so that serializeHeader can write back bytes the struct has no field
    // for.
    h.rawSector.assign(sector.begin(), sector.end());
    h.revision = static_cast<uint32_t>(load(sector, 8, 4));
    h.currentLba = load(sector, 24, 8);
    h.backupLba = load(sector, 32, 8);
    h.firstUsableLba = load(sector, 40, 8);
    h.lastUsableLba = load(sector, 48, 8);
    h.diskGuid = loadGuid(sector, 56);
    h.partitionEntryLba = load(sector, 72, 8);
    h.numberOfEntries = static_cast<uint32_t>(load(sector, 80, 4));
    h.sizeOfPartitionEntry = static_cast<uint32_t>(load(sector, 84, 4));
    h.partitionEntryArrayCrc = static_cast<uint32_t>(load(sector, 88, 4));
    // A header with a correct CRC can still be in the wrong place, for instance the backup's bytes
    // copied to LBA 1; its own LBA field tells.
    if (h.currentLba != lba) return fail(errorf("GPT header current LBA = %d, want %d", h.currentLba, lba));
    if (h.sizeOfPartitionEntry < kMinEntrySize)
        return fail(errorf("unsupported GPT partition entry size %d", h.sizeOfPartitionEntry));
    return h;
}

// Starts from the sector that was read, if there is one; sectorSize matters only when rawSector is
// empty. The new CRC goes into the returned bytes alone: h.headerCrc is neither read nor updated.
std::vector<std::byte> serializeHeader(const Header& h, size_t sectorSize) {
    std::vector<std::byte> out = h.rawSector;
    if (out.empty()) out.assign(sectorSize, std::byte{0});
    if (out.size() < kHeaderSize) out.resize(kHeaderSize);
    std::memcpy(out.data(), kSignature.data(), kSignature.size());
    store(out, 8, 4, h.revision);
    store(out, 12, 4, h.headerSize);
    store(out, 24, 8, h.currentLba);
    store(out, 32, 8, h.backupLba);
    store(out, 40, 8, h.firstUsableLba);
    store(out, 48, 8, h.lastUsableLba);
    storeGuid(out, 56, h.diskGuid);
    store(out, 72, 8, h.partitionEntryLba);
    store(out, 80, 4, h.numberOfEntries);
    store(out, 84, 4, h.sizeOfPartitionEntry);
    store(out, 88, 4, h.partitionEntryArrayCrc);
    // The field must be zero while the CRC runs over it, and all other fields must be in place by
    // now. The covered length follows headerSize but is held between kHeaderSize and the buffer's
    // end.
    store(out, 16, 4, 0);
    size_t covered = std::min<size_t>(std::max<size_t>(h.headerSize, kHeaderSize), out.size());
    store(out, 16, 4, crc32(std::span<const std::byte>(out.data(), covered)));
    return out;
}

Status checkArraySize(const Header& h) {
    uint64_t size = h.arrayBytes();
    if (size == 0 || size > kMaxArrayBytes) return fail(errorf("invalid GPT partition array size %d", size));
    return ok();
}

Status checkSupportedArraySize(const Header& h) {
    TRY(checkArraySize(h));
    if (h.arrayBytes() > kMaxSupportedArrayBytes)
        return fail(errorf("GPT partition array of %d bytes is larger than the supported %d bytes", h.arrayBytes(),
                           kMaxSupportedArrayBytes));
    return ok();
}

// The array may be longer than the header says, as when whole sectors were read; the CRC covers
// only the first arrayBytes() bytes. The length test has to come first, because first() requires
// that many.
Status checkArray(const Header& h, std::span<const std::byte> array) {
    TRY(checkArraySize(h));
    if (array.size() < h.arrayBytes()) return fail(errorf("invalid GPT partition array size %d", array.size()));
    uint32_t got = crc32(array.first(h.arrayBytes()));
    if (got != h.partitionEntryArrayCrc)
        return fail(errorf("invalid GPT partition array CRC: got %08x want %08x", got, h.partitionEntryArrayCrc));
    return ok();
}

// Needs at least 128 bytes, the end of the name field (56 + 72). Nothing is judged here: an unused
// slot parses like another, and checkEntries tests the ranges.
Entry parseEntry(std::span<const std::byte> bytes) {
    Entry e;
    e.type = loadGuid(bytes, 0);
    e.unique = loadGuid(bytes, 16);
    e.firstLba = load(bytes, 32, 8);
    e.lastLba = load(bytes, 40, 8);
    e.attributes = load(bytes, 48, 8);
    e.name = loadName(bytes);
    return e;
}

void serializeEntry(const Entry& e, std::span<std::byte> out) {
    storeGuid(out, 0, e.type);
    storeGuid(out, 16, e.unique);
    store(out, 32, 8, e.firstLba);
    store(out, 40, 8, e.lastLba);
    store(out, 48, 8, e.attributes);
    storeName(out, e.name);
}

// The index is widened before multiplying, as a product of two 32-bit numbers could wrap. The
// caller keeps index within the array; subspan requires it.
std::span<const std::byte> entryBytes(std::span<const std::byte> array, uint32_t entrySize, uint32_t index) {
    return array.subspan(size_t{index} * entrySize, entrySize);
}

std::span<std::byte> entryBytes(std::span<std::byte> array, uint32_t entrySize, uint32_t index) {
    return array.subspan(size_t{index} * entrySize, entrySize);
}

// Unused slots are kept, so the position in the result is the entry number. A trailing piece
// shorter than an entry is left out: 300 bytes at size 128 give two entries. The size guard also
// rules out a step of 0, which would never end.
std::vector<Entry> parseEntries(std::span<const std::byte> array, uint32_t entrySize) {
    std::vector<Entry> out;
    if (entrySize < kMinEntrySize) return out;
    for (size_t off = 0; off + entrySize <= array.size(); off += entrySize)
        out.push_back(parseEntry(array.subspan(off, entrySize)));
    return out;
}

// Needs a sector of at least 512 bytes and a totalSectors of at least 1. It fills the first of
// four 16-byte records at offset 446 and leaves the others zero.
std::vector<std::byte> protectiveMbr(uint64_t totalSectors, size_t sectorSize) {
    std::vector<std::byte> s(sectorSize, std::byte{0});
    std::span<std::byte> rec = std::span<std::byte>(s).subspan(446, 16);
    rec[0] = std::byte{0x00};  // not bootable
    rec[1] = std::byte{0x00};  // CHS of LBA 1: head 0, sector 2, cylinder 0
    rec[2] = std::byte{0x02};
    rec[3] = std::byte{0x00};
    rec[4] = std::byte{0xEE};
    rec[5] = std::byte{0xFF};  // CHS end: not representable
    rec[6] = std::byte{0xFF};
    rec[7] = std::byte{0xFF};
    store(rec, 8, 4, 1);
    // The field has 32 bits, so a larger disk is shown as 0xFFFFFFFF. Without the clamp, a disk of
    // 2^32 + 1001 sectors would be stored as 1000.
    store(rec, 12, 4, std::min<uint64_t>(totalSectors - 1, 0xFFFFFFFFu));
    s[510] = std::byte{0x55};
    s[511] = std::byte{0xAA};
    return s;
}

Status checkProtectiveMbr(std::span<const std::byte> sector) {
    if (sector.size() < 512 || sector[510] != std::byte{0x55} || sector[511] != std::byte{0xAA})
        return fail(Error::make("missing MBR boot signature"));
    for (size_t i = 0; i < 4; ++i)
        if (sector[446 + 16 * i + 4] == std::byte{0xEE}) return ok();
    return fail(Error::make("no protective MBR partition (type 0xEE)"));
}

Result<Fresh> freshTable(uint64_t totalSectors, size_t sectorSize, const Guid& diskGuid) {
    constexpr uint32_t entries = 128, entrySize = 128;
    // 16384 bytes of entries, rounded up to whole sectors: 32 at 512 bytes, 4 at 4096. With 32 the
    // smallest disk has 3 + 64 + 1 = 68 sectors, and LBA 34 is then its only usable one.
    uint64_t arraySectors = (uint64_t{entries} * entrySize + sectorSize - 1) / sectorSize;
    // MBR, two headers, two arrays, and at least one usable sector.
    if (sectorSize < 512 || totalSectors < 3 + 2 * arraySectors + 1)
        return fail(errorf("disk of %d sectors of %d bytes is too small for a GPT", totalSectors, sectorSize));
    Fresh f;
    Header& p = f.primary;
    p.headerSize = kHeaderSize;
    p.currentLba = 1;
    // The backup mirrors the layout from the end. With 1000 sectors of 512 bytes, the usable range
    // is 34 to 966, the backup array takes 967 to 998 and the backup header 999.
    p.backupLba = totalSectors - 1;
    p.firstUsableLba = 2 + arraySectors;
    p.lastUsableLba = totalSectors - 2 - arraySectors;
    p.diskGuid = diskGuid;
    p.partitionEntryLba = 2;
    p.numberOfEntries = entries;
    p.sizeOfPartitionEntry = entrySize;
    std::vector<std::byte> empty(size_t{entries} * entrySize, std::byte{0});
    // This CRC stands for 16384 zero bytes, so that is what both arrays on the disk must hold
    // until setArrayCrc is called for other content.
    p.partitionEntryArrayCrc = crc32(empty);
    Header& b = f.backup;
    // Copied while p.rawSector is still empty, so each serializeHeader below starts from a zeroed
    // sector. The copy then differs in the three location fields only.
    b = p;
    b.currentLba = p.backupLba;
    b.backupLba = 1;
    b.partitionEntryLba = totalSectors - 1 - arraySectors;
    p.rawSector = serializeHeader(p, sectorSize);
    b.rawSector = serializeHeader(b, sectorSize);
    return f;
}

void setArrayCrc(Header& h, std::span<const std::byte> array) {
    h.partitionEntryArrayCrc = crc32(array.first(std::min<size_t>(array.size(), h.arrayBytes())));
}

Status checkMirror(const Header& primary, std::span<const std::byte> primaryArray, const Header& backup,
                   std::span<const std::byte> backupArray) {
    if (primary.backupLba != backup.currentLba)
        return fail(errorf("primary header names backup LBA %d but the backup header is at LBA %d", primary.backupLba,
                           backup.currentLba));
    if (backup.backupLba != primary.currentLba)
        return fail(errorf("backup header names primary LBA %d, want %d", backup.backupLba, primary.currentLba));
    if (primary.firstUsableLba != backup.firstUsableLba || primary.lastUsableLba != backup.lastUsableLba)
        return fail(errorf("usable range differs: primary [%d,%d], backup [%d,%d]", primary.firstUsableLba,
                           primary.lastUsableLba, backup.firstUsableLba, backup.lastUsableLba));
    if (primary.diskGuid != backup.diskGuid)
        return fail(errorf("disk GUID differs: primary %s, backup %s", formatGuid(primary.diskGuid),
                           formatGuid(backup.diskGuid)));
    if (primary.numberOfEntries != backup.numberOfEntries ||
        primary.sizeOfPartitionEntry != backup.sizeOfPartitionEntry)
        return fail(errorf("entry layout differs: primary %d x %d, backup %d x %d", primary.numberOfEntries,
                           primary.sizeOfPartitionEntry, backup.numberOfEntries, backup.sizeOfPartitionEntry));
    size_t n = primary.arrayBytes();
    if (primaryArray.size() < n || backupArray.size() < n ||
        std::memcmp(primaryArray.data(), backupArray.data(), n) != 0) {
        size_t entrySize = primary.sizeOfPartitionEntry;
        // Only a mismatch gets here, so the slow walk finds the first differing byte for the
        // message: offset 300 with 128-byte entries is entry 2. An array that is too short counts
        // as different where it ends.
        for (size_t off = 0; off < n; ++off) {
            if (off >= primaryArray.size() || off >= backupArray.size() || primaryArray[off] != backupArray[off])
                return fail(errorf("entry arrays differ at entry %d", off / entrySize));
        }
    }
    if (primary.partitionEntryArrayCrc != backup.partitionEntryArrayCrc)
        return fail(errorf("entry array CRC differs: primary %08x, backup %08x", primary.partitionEntryArrayCrc,
                           backup.partitionEntryArrayCrc));
    return ok();
}

namespace {

// Sectors [first, last] of one copy's entry array; false when the array
// would run past the last LBA.
bool arraySectors(const Header& h, uint64_t sectorSize, uint64_t& first, uint64_t& last) {
    const uint64_t count = (h.arrayBytes() + sectorSize - 1) / sectorSize;
    // Tested before the sum is formed, which could wrap to a small LBA. first and last are set
    // only when the result is true.
    if (count == 0 || h.partitionEntryLba > UINT64_MAX - (count - 1)) return false;
    first = h.partitionEntryLba;
    last = h.partitionEntryLba + count - 1;
    return true;
}

// Both ranges include their last sector: [2,33] and [33,40] cross, [2,33] and [34,40] do not.
bool crosses(uint64_t aFirst, uint64_t aLast, uint64_t bFirst, uint64_t bLast) {
    return aFirst <= bLast && bFirst <= aLast;
}

}  // namespace

// Checks the geometry of the two copies on sector numbers alone: the primary header, the usable
// area and the backup header must follow in that order, and no entry array may touch sector 0, a
// header, the usable area or the other array. What the arrays contain is left to checkMirror and
// checkEntries.
Status checkCopyPlacement(const Header& primary, const Header& backup, uint64_t sectorSize) {
    if (sectorSize == 0) return fail(Error::make("sector size cannot be zero"));
    for (const Header* h : {&primary, &backup})
        if (h->revision != kRevision)
            return fail(errorf("unsupported GPT header revision %08x at LBA %d", h->revision, h->currentLba));
    if (primary.backupLba != backup.currentLba || backup.backupLba != primary.currentLba)
        return fail(
            errorf("GPT headers do not name each other: primary at LBA %d names LBA %d, backup at LBA %d "
                   "names LBA %d",
                   primary.currentLba, primary.backupLba, backup.currentLba, backup.backupLba));
    // The primary's usable range stands for both; that the backup names the same one is checked in
    // checkMirror.
    const uint64_t firstUsable = primary.firstUsableLba, lastUsable = primary.lastUsableLba;
    if (firstUsable > lastUsable) return fail(errorf("GPT usable area [%d,%d] is empty", firstUsable, lastUsable));
    if (firstUsable <= primary.currentLba)
        return fail(errorf("GPT first usable LBA %d is not after the primary header at LBA %d", firstUsable,
                           primary.currentLba));
    if (backup.currentLba <= lastUsable)
        return fail(
            errorf("backup GPT header LBA %d is not after the last usable LBA %d", backup.currentLba, lastUsable));
    struct Copy {
        const char* name;
        uint64_t first = 0, last = 0;
    } copies[2] = {{"primary"}, {"backup"}};
    const Header* headers[2] = {&primary, &backup};
    for (int i = 0; i < 2; ++i) {
        TRY(checkArraySize(*headers[i]));
        if (!arraySectors(*headers[i], sectorSize, copies[i].first, copies[i].last))
            return fail(errorf("%s GPT entry array at LBA %d runs past the last LBA", copies[i].name,
                               headers[i]->partitionEntryLba));
    }
    for (int i = 0; i < 2; ++i) {
        const Copy& c = copies[i];
        if (c.first == 0)
            return fail(errorf("%s GPT entry array [%d,%d] overlaps the protective MBR", c.name, c.first, c.last));
        for (int j = 0; j < 2; ++j)
            if (crosses(c.first, c.last, headers[j]->currentLba, headers[j]->currentLba))
                return fail(errorf("%s GPT entry array [%d,%d] overlaps the %s GPT header at LBA %d", c.name, c.first,
                                   c.last, copies[j].name, headers[j]->currentLba));
        if (crosses(c.first, c.last, firstUsable, lastUsable))
            return fail(errorf("%s GPT entry array [%d,%d] overlaps the usable area [%d,%d]", c.name, c.first, c.last,
                               firstUsable, lastUsable));
    }
    if (crosses(copies[0].first, copies[0].last, copies[1].first, copies[1].last))
        return fail(errorf("primary GPT entry array [%d,%d] overlaps the backup array [%d,%d]", copies[0].first,
                           copies[0].last, copies[1].first, copies[1].last));
    return ok();
}

Status checkEntries(const Header& h, std::span<const std::byte> array) {
    struct Used {
        uint32_t index;
        Entry entry;
    };
    std::vector<Used> used;
    const uint32_t entrySize = h.sizeOfPartitionEntry;
    if (entrySize < kMinEntrySize) return fail(errorf("unsupported GPT partition entry size %d", entrySize));
    // Bounded by the header's count and by the whole entries present in the array, so a short
    // array is not read past its end; reporting it is left to checkArray.
    const uint64_t whole = std::min<uint64_t>(h.numberOfEntries, array.size() / entrySize);
    for (uint32_t i = 0; i < whole; ++i) {
        Entry e = parseEntry(entryBytes(array, entrySize, i));
        if (!e.used()) continue;
        // Comes first because the overlap pass relies on firstLba not being above lastLba.
        if (e.firstLba > e.lastLba)
            return fail(errorf("GPT partition entry %d has an inverted range [%d,%d]", i, e.firstLba, e.lastLba));
        if (e.firstLba < h.firstUsableLba || e.lastLba > h.lastUsableLba)
            return fail(errorf("GPT partition entry %d [%d,%d] is outside the usable area [%d,%d]", i, e.firstLba,
                               e.lastLba, h.firstUsableLba, h.lastUsableLba));
        used.push_back({i, std::move(e)});
    }
    // Holds pointers into used, so used may not grow or be reordered while this list is in use;
    // the sort by LBA must stay after the GUID pass.
    std::vector<const Used*> byGuid;
    for (const Used& u : used) byGuid.push_back(&u);
    std::sort(byGuid.begin(), byGuid.end(), [](const Used* a, const Used* b) {
        return a->entry.unique != b->entry.unique ? a->entry.unique < b->entry.unique : a->index < b->index;
    });
    for (size_t k = 1; k < byGuid.size(); ++k)
        if (byGuid[k - 1]->entry.unique == byGuid[k]->entry.unique)
            return fail(errorf("GPT partition entries %d and %d share the unique GUID %s", byGuid[k - 1]->index,
                               byGuid[k]->index, formatGuid(byGuid[k]->entry.unique)));
    std::sort(used.begin(), used.end(), [](const Used& a, const Used& b) {
        return a.entry.firstLba != b.entry.firstLba ? a.entry.firstLba < b.entry.firstLba : a.index < b.index;
    });
    // After sorting by first LBA, neighbours are enough: as long as no overlap was found, the
    // previous entry has the highest last LBA so far. [34,99] followed by [50,60] is caught as 50
    // <= 99.
    for (size_t k = 1; k < used.size(); ++k) {
        const Used& a = used[k - 1];
        const Used& b = used[k];
        if (b.entry.firstLba <= a.entry.lastLba) {
            // Back to table order for the message, as the sort may have put the higher index
            // first.
            const Used& lo = a.index < b.index ? a : b;
            const Used& hi = a.index < b.index ? b : a;
            return fail(errorf("GPT partition entries %d [%d,%d] and %d [%d,%d] overlap", lo.index, lo.entry.firstLba,
                               lo.entry.lastLba, hi.index, hi.entry.firstLba, hi.entry.lastLba));
        }
    }
    return ok();
}

}  // namespace orlix::gpt
