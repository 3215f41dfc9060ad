// Tasks on disks laid out as Windows 10 and 11 lay them out: EFI, MSR, C:
// with Windows, and the Recovery partition right behind it, real NTFS in
// every partition and a ReAgent.xml on C: that names the recovery partition.
// Growing C: past the recovery partition moves it; growing the recovery
// partition from C:'s end moves it left. After each run the moved volumes'
// boot sectors record their new place, ReAgent.xml follows the recovery
// partition, and the ntfs-3g tools find every file intact.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/ntfs_checks.h"

namespace orlix::e2e {
namespace {
namespace ORLIX_UNITY_ID {

using namespace ntfs;
using nlohmann::json;

constexpr const char* diskGuid = "5c1d3e6f-0a2b-4c3d-8e9f-00000000a110";
constexpr const char* guidEfi = "{a1100000-0000-4000-8000-000000000001}";
constexpr const char* guidC = "{a1100000-0000-4000-8000-00000000000c}";
constexpr const char* guidR = "{a1100000-0000-4000-8000-00000000000f}";
constexpr const char* guidD = "{a1100000-0000-4000-8000-00000000000d}";
constexpr const char* reAgentPath = "C:\\Windows\\System32\\Recovery\\ReAgent.xml";
constexpr uint64_t recoveryAttributes = 0x8000000000000001;

// The file as an offline Windows keeps it, naming the recovery partition by
// its byte offset and its disk's GUID.
std::string reAgentXml(uint64_t recoveryOffset) {
    return format(
        "<?xml version='1.0' encoding='utf-8' standalone='yes'?>\r\n"
        "<WindowsRE version=\"2.0\">\r\n"
        "  <WinreBCD id=\"{3c1ab5f2-7d1e-11ef-9a4b-c8d9d2a1b0e4}\"></WinreBCD>\r\n"
        "  <WinreLocation path=\"\\Recovery\\WindowsRE\" id=\"0\" offset=\"%d\" guid=\"{%s}\"></WinreLocation>\r\n"
        "  <ImageLocation path=\"\" id=\"0\" offset=\"0\" guid=\"{00000000-0000-0000-0000-000000000000}\"></ImageLocation>\r\n"
        "  <PBRImageLocation path=\"\" id=\"0\" offset=\"0\" guid=\"{00000000-0000-0000-0000-000000000000}\" index=\"0\">"
        "</PBRImageLocation>\r\n"
        "  <InstallState state=\"1\"></InstallState>\r\n"
        "</WindowsRE>\r\n",
        recoveryOffset, diskGuid);
}

struct Layout {
    uint32_t sectorSize = 512;
    uint64_t cMiB = 24;
    bool withD = false;
    uint64_t diskMiB = 96;
    bool realNtfs = true;
    json cBitLocker = nullptr;         // null: unencrypted
    json recoveryBitLocker = nullptr;  // null: unencrypted
};

constexpr uint64_t firstMiB = 1, efiMiB = 4, msrMiB = 4, recoveryMiB = 8;

uint64_t recoveryOffset(const Layout& l) { return (firstMiB + efiMiB + msrMiB + l.cMiB) * MiB; }

json ntfsVolume(const Layout& l, json volume) {
    if (!l.realNtfs) volume["usedBytes"] = "1MiB";
    return volume;
}

std::string recipe(const Layout& l) {
    const std::string content = l.realNtfs ? "ntfs" : "pattern";
    json c = ntfsVolume(l, {{"letter", "C"},
                            {"label", "Windows"},
                            {"windows", true},
                            {"files", json::array({{{"path", "Windows\\System32\\Recovery\\ReAgent.xml"},
                                                    {"text", reAgentXml(recoveryOffset(l))}},
                                                   {{"path", "Users\\Public\\notes.txt"}, {"text", "hello"}},
                                                   {{"path", "Program Files\\app\\app.bin"}, {"size", "300KiB"}}})}});
    if (!l.cBitLocker.is_null()) c["bitLocker"] = l.cBitLocker;
    json r = ntfsVolume(l, {{"label", "Recovery"},
                            {"files", json::array({{{"path", "Recovery\\WindowsRE\\Winre.wim"}, {"size", "1MiB"}},
                                                   {{"path", "Recovery\\WindowsRE\\ReAgent.xml"}, {"text", "<x/>"}}})}});
    if (!l.recoveryBitLocker.is_null()) r["bitLocker"] = l.recoveryBitLocker;
    json partitions = json::array(
        {{{"type", "efi"}, {"size", format("%dMiB", efiMiB)}, {"guid", guidEfi}, {"content", "none"}},
         {{"type", "msr"}, {"size", format("%dMiB", msrMiB)}, {"content", "none"}},
         {{"type", "basic"}, {"size", format("%dMiB", l.cMiB)}, {"guid", guidC}, {"content", content}, {"volume", c}},
         {{"type", "recovery"},
          {"size", format("%dMiB", recoveryMiB)},
          {"guid", guidR},
          {"name", "Basic data partition"},
          {"attributes", recoveryAttributes},
          {"content", content},
          {"volume", r}}});
    if (l.withD)
        partitions.push_back({{"type", "basic"},
                              {"size", "24MiB"},
                              {"guid", guidD},
                              {"content", content},
                              {"volume", ntfsVolume(l, {{"letter", "D"},
                                                        {"label", "Data"},
                                                        {"files", json::array({{{"path", "docs\\readme.txt"},
                                                                                {"text", "read me first\n"}},
                                                                               {{"path", "media\\clip.bin"},
                                                                                {"size", "2MiB"}}})}})}});
    const json disk = {{"size", format("%dMiB", l.diskMiB)}, {"logicalSectorSize", l.sectorSize},
                       {"guid", diskGuid},   {"isBoot", true},
                       {"isSystem", true},   {"partitions", partitions}};
    return json{{"machine", {{"winpe", true}}}, {"disks", json::array({disk})}}.dump();
}

// One GPT entry as the primary copy in the image holds it.
std::optional<gpt::Entry> primaryEntry(E2ELab& lab, uint32_t sectorSize, std::string_view guid) {
    const MappedFile image(*lab.machine().diskImagePath(0));
    const auto bytes = std::as_bytes(std::span(image.bytes()));
    auto header = gpt::parseHeader(bytes.subspan(sectorSize, sectorSize), 1);
    if (!header) return std::nullopt;
    auto wanted = gpt::parseGuid(guid);
    for (const gpt::Entry& e : gpt::parseEntries(bytes.subspan(header->partitionEntryLba * sectorSize,
                                                               header->arrayBytes()),
                                                 header->sizeOfPartitionEntry))
        if (e.used() && wanted && e.unique == *wanted) return e;
    return std::nullopt;
}

uint32_t le32(std::string_view b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
    return v;
}
uint64_t le64(std::string_view b, size_t at) {
    return uint64_t{le32(b, at)} | (uint64_t{le32(b, at + 4)} << 32);
}

// The hidden-sectors field of an NTFS volume's boot sector and of its
// backup: at the partition's last sector, where both Windows and ntfsresize
// keep it, or else right after the volume's last sector.
std::pair<uint32_t, uint32_t> ntfsHiddenSectors(E2ELab& lab, const LivePartition& p, uint32_t sectorSize) {
    const MappedFile image(*lab.machine().diskImagePath(0));
    const std::string_view bytes = image.bytes();
    const std::string_view boot = bytes.substr(p.offset, sectorSize);
    EXPECT_EQ(boot.substr(3, 8), "NTFS    ");
    uint64_t backup = p.offset + p.size - sectorSize;
    if (bytes.substr(backup + 3, 8) != "NTFS    ") backup = p.offset + le64(boot, 0x28) * sectorSize;
    EXPECT_EQ(bytes.substr(backup + 3, 8), "NTFS    ") << "no backup boot sector";
    return {le32(boot, 0x1C), le32(bytes, backup + 0x1C)};
}

// C: grown by `bytes` from the free extent behind the recovery partition.
std::string growIntoFreeSpaceTask(E2ELab& lab, uint64_t bytes) {
    const LivePartition r = lab.partition(guidR);
    const uint64_t freeOffset = r.offset + r.size;
    return lab.growTask("system_expand_unallocated", guidC, "", bytes, freeOffset, lab.freeExtentAt(freeOffset));
}

struct Expected {
    std::map<std::string, std::pair<uint64_t, uint64_t>> places;  // guid -> offset, size
    std::string grown;
};

// A run that must succeed, judged from the disk and the tools' side.
void expectWindowsLayoutRun(E2ELab& lab, const Layout& layout, const std::string& task, const Expected& want) {
    std::vector<std::string> volumes = {guidC, guidR};
    if (layout.withD) volumes.push_back(guidD);
    const auto before = snapshot(lab, volumes);
    expectRunSucceeds(lab, task);
    expectFileSystemsCarried(lab, before, want.grown);

    for (const auto& [guid, place] : want.places) {
        SCOPED_TRACE(guid);
        const LivePartition now = lab.partition(guid);
        EXPECT_EQ(now.offset, place.first);
        EXPECT_EQ(now.size, place.second);
        if (now.offset != before.at(guid).place.offset) {
            const auto [boot, backup] = ntfsHiddenSectors(lab, now, layout.sectorSize);
            EXPECT_EQ(boot, now.offset / layout.sectorSize) << "boot sector";
            EXPECT_EQ(backup, now.offset / layout.sectorSize) << "backup boot sector";
        }
    }
    // The recovery partition keeps what identifies it to Windows.
    const auto entry = primaryEntry(lab, layout.sectorSize, guidR);
    ASSERT_TRUE(entry);
    EXPECT_EQ(gpt::formatGuid(entry->type), gpt::kTypeRecovery);
    EXPECT_EQ(entry->attributes, recoveryAttributes);
    EXPECT_EQ(entry->name, "Basic data partition");

    const LivePartition recovery = lab.partition(guidR);
    EXPECT_EQ(readFileBytes(lab.host(reAgentPath)), reAgentXml(recovery.offset));
    // The run says what it did to the file.
    const auto result = lab.result();
    ASSERT_TRUE(result && result->OperationExecutionResult);
    bool noted = false;
    for (const auto& step : result->OperationExecutionResult->Plan.Steps)
        for (const std::string& note : step.Notes)
            noted = noted || (step.PartitionGUID == guidR && note.find("ReAgent.xml") != std::string::npos);
    EXPECT_TRUE(noted) << "no step notes the ReAgent.xml update";
}

// (a) C: grown from the free space behind the recovery partition, which
// moves right out of the way, on 512- and 4096-byte sectors.
TEST(WindowsLayouts, GrowWindowsPastTheRecoveryPartitionIntoFreeSpace) {
    for (const uint32_t sectorSize : {512u, 4096u}) {
        SCOPED_TRACE(sectorSize);
        const Layout layout{.sectorSize = sectorSize};
        E2ELab lab(recipe(layout));
        ASSERT_TRUE(lab.ok());
        const LivePartition c = lab.partition(guidC), r = lab.partition(guidR);
        expectWindowsLayoutRun(lab, layout, growIntoFreeSpaceTask(lab, 16 * MiB),
                               {{{guidC, {c.offset, c.size + 16 * MiB}}, {guidR, {r.offset + 16 * MiB, r.size}}},
                                guidC});
    }
}

// (b) C: grown from a D: behind the recovery partition: D: shrinks and
// moves right, the recovery partition follows it.
TEST(WindowsLayouts, GrowWindowsFromADataPartitionBehindTheRecoveryPartition) {
    const Layout layout{.withD = true};
    E2ELab lab(recipe(layout));
    ASSERT_TRUE(lab.ok());
    const LivePartition c = lab.partition(guidC), r = lab.partition(guidR), d = lab.partition(guidD);
    expectWindowsLayoutRun(lab, layout, lab.growTask("system_expand_partition", guidC, guidD, 8 * MiB),
                           {{{guidC, {c.offset, c.size + 8 * MiB}},
                             {guidR, {r.offset + 8 * MiB, r.size}},
                             {guidD, {d.offset + 8 * MiB, d.size - 8 * MiB}}},
                            guidC});
}

// (c) The recovery partition grown by 256 MiB taken from C:'s end, as
// Windows updates ask when a new recovery image does not fit: C: shrinks,
// the recovery partition moves left into the space and grows.
TEST(WindowsLayouts, GrowTheRecoveryPartitionFromTheEndOfWindows) {
    const Layout layout{.cMiB = 320, .diskMiB = 352};
    E2ELab lab(recipe(layout));
    ASSERT_TRUE(lab.ok());
    const LivePartition c = lab.partition(guidC), r = lab.partition(guidR);
    expectWindowsLayoutRun(lab, layout, lab.growTask("system_expand_partition", guidR, guidC, 256 * MiB),
                           {{{guidC, {c.offset, c.size - 256 * MiB}},
                             {guidR, {r.offset - 256 * MiB, r.size + 256 * MiB}}},
                            guidR});
}

// Refused before anything is written: a C: that WinPE could not unlock
// (the provider cannot resize it, so the last step would fail after every
// move), and a recovery partition in the way that is encrypted or still
// decrypting (part ciphertext either way).
TEST(WindowsLayouts, EncryptedVolumesAreRefusedBeforeAnyWrite) {
    const json locked = {{"protectionStatus", 1}, {"conversionStatus", 1}, {"locked", true}};
    const json encrypted = {{"protectionStatus", 1}, {"conversionStatus", 1}};
    const json decrypting = {{"protectionStatus", 0}, {"conversionStatus", 3}};
    const std::string inTheWay = "partition 4 between source and target cannot be moved: partition is BitLocker encrypted";
    const struct {
        Layout layout;
        std::string error;
    } cases[] = {
        {{.realNtfs = false, .cBitLocker = locked},
         "target partition cannot be extended: partition 3 (C:) is encrypted with BitLocker and locked in WinPE, "
         "where its size cannot change; suspend BitLocker on it in Windows (manage-bde -protectors -disable C:) "
         "before restarting into this task"},
        {{.realNtfs = false, .recoveryBitLocker = encrypted}, inTheWay},
        {{.realNtfs = false, .recoveryBitLocker = decrypting}, inTheWay},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        E2ELab lab(recipe(c.layout));
        ASSERT_TRUE(lab.ok());
        expectRefused(lab, growIntoFreeSpaceTask(lab, 16 * MiB), c.error);
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::e2e
