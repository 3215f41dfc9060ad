#include "internal/platform/lab/lab_devices.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <utility>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "internal/base/format.h"
#include "internal/platform/lab/lab_guid.h"
#include "internal/platform/lab/power_loss.h"
#include "internal/platform/lab/raw_volume.h"
#include "internal/platform/lab/storage_view.h"
#include "internal/platform/lab/volume_allocation.h"
#include "internal/platform/lab/wql.h"

namespace orlix::lab {

namespace {

// The texts end with the Windows error code in parentheses; the call name and the path are put in
// front where they are used.
constexpr std::string_view kFileNotFound = "The system cannot find the file specified. (2)";
constexpr std::string_view kAccessDenied = "Access is denied. (5)";
constexpr std::string_view kInvalidParameter = "The parameter is incorrect. (87)";

// Both prefixes are four characters long. A path without one comes back unchanged, so callers
// compare lengths to learn whether a prefix was there.
std::string_view stripDevicePrefix(std::string_view path) {
    if (path.starts_with("\\\\.\\") || path.starts_with("\\\\?\\")) path.remove_prefix(4);
    return path;
}

// Whether a transfer of `length` bytes at `offset` touches the fault's bytes:
// `f.length` (default 1) from its offset, or anywhere without an offset.
bool strikesRange(const FaultConfig& f, uint64_t offset, uint64_t length) {
    if (!f.offset) return true;
    const uint64_t bad = *f.offset, badLength = f.length.value_or(1);
    if (length == 0) return false;
    return offset <= bad ? bad - offset < length : offset - bad < badLength;
}

// Transfers at absolute offsets on a disk image. The mover reads on one thread
// while it writes on another, and HostFile seeks one shared file position and
// then transfers, so each thread could land at the other's offset. POSIX hosts
// use pread/pwrite on a descriptor of their own, which have no shared
// position; other hosts take turns on the HostFile.
class ImageIo {
public:
    // Takes over the HostFile and, on POSIX hosts, opens the same path a second time for the
    // transfers; the HostFile then still serves size and sync. When the second open fails, fd_ is
    // negative and the destructor closes nothing.
    static Result<ImageIo> open(HostFile image, const std::string& path, platform::DeviceAccess access) {
        ImageIo io(std::move(image), path);
#ifndef _WIN32
        // O_CLOEXEC keeps the descriptor from being inherited by programs this process starts.
        const int flags = (access == platform::DeviceAccess::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
        io.fd_ = ::open(path.c_str(), flags);
        if (io.fd_ < 0) return fail(errorf("open %s: %s", path, systemMessage(errno)));
#else
        (void)access;
#endif
        return io;
    }
    // The descriptor is taken out of the other object, which is left with -1, so it is closed
    // once. A mutex cannot be moved, so the new object starts with its own; move an ImageIo before
    // threads share it.
    ImageIo(ImageIo&& other) noexcept
        : image_(std::move(other.image_)), path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}
    ImageIo& operator=(ImageIo&&) = delete;
    ~ImageIo() {
#ifndef _WIN32
        if (fd_ >= 0) ::close(fd_);
#endif
    }

    // Fewer bytes than asked only at the end of the image.
    Result<size_t> readAt(std::span<std::byte> buffer, uint64_t offset) {
#ifndef _WIN32
        // pread may give less than asked, so the loop goes on from done until the buffer is full
        // or a result of 0 marks the end of the image. A call interrupted by a signal is repeated.
        size_t done = 0;
        while (done < buffer.size()) {
            const ssize_t n =
                ::pread(fd_, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(errorf("read %s: %s", path_, systemMessage(errno)));
            if (n == 0) break;
            done += static_cast<size_t>(n);
        }
        return done;
#else
        std::lock_guard lock(turns_);
        return image_.readAt(buffer, offset);
#endif
    }

    Status writeAt(std::span<const std::byte> data, uint64_t offset) {
#ifndef _WIN32
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            // A result of 0 would make no progress and repeat without end, and it leaves errno
            // without a meaning, so it is reported as EIO.
            if (n <= 0) return fail(errorf("write %s: %s", path_, systemMessage(n < 0 ? errno : EIO)));
            done += static_cast<size_t>(n);
        }
        return ok();
#else
        std::lock_guard lock(turns_);
        return image_.writeAt(data, offset);
#endif
    }

    // Takes the lock that transfers on non-POSIX hosts take, because both work on the same
    // HostFile.
    Result<uint64_t> size() {
        std::lock_guard lock(turns_);
        return image_.size();
    }
    const std::string& path() const { return path_; }
    // Data written through either descriptor is handed over by one sync.
    Status sync() {
        std::lock_guard lock(turns_);
        return image_.sync();
    }

private:
    ImageIo(HostFile image, std::string path) : image_(std::move(image)), path_(std::move(path)) {}

    // Owned for the life of the object even where transfers use fd_, since size and sync go
    // through it.
    HostFile image_;
    std::string path_;
    // Stays -1 on hosts that transfer through the HostFile, and in an object that was moved from.
    int fd_ = -1;
    // Guards image_ and its one file position. pread and pwrite do not take it, so a reader and a
    // writer on a POSIX host do not wait for each other here.
    std::mutex turns_;
};

class LabDisk : public platform::DiskDevice {
public:
    LabDisk(LabContext& ctx, uint32_t number, std::string path, ImageIo image, platform::DeviceAccess access,
            uint32_t sectorSize)
        : ctx_(ctx),
          number_(number),
          path_(std::move(path)),
          image_(std::move(image)),
          access_(access),
          sectorSize_(sectorSize) {}

    Result<size_t> readAt(std::span<std::byte> buffer, uint64_t offset) override {
        TRY(checkAligned("ReadFile", buffer.size(), offset));
        const LabContext::ConfigSnapshot snapshot = TRY(ctx_.configSnapshot());
        const LabConfig& config = *snapshot.config;
        if (const FaultConfig* f = findStrikingFault(ctx_, config, "deviceRead", [&](const FaultConfig& f) {
                return matchesDisk(f) && strikesRange(f, offset, buffer.size());
            }))
            return fail(faultError(
                *f,
                errorf("ReadFile %s at %d: The request could not be performed because of an I/O device error. (1117)",
                       path_, offset)
                    .text()));
        auto n = image_.readAt(buffer, offset);
        if (!n) return fail(errorf("ReadFile %s at %d: %w", path_, offset, n.error()));
        return *n;
    }

    Result<size_t> writeAt(std::span<const std::byte> data, uint64_t offset) override {
        if (access_ != platform::DeviceAccess::ReadWrite)
            return fail(errorf("WriteFile %s at %d: %s", path_, offset, kAccessDenied));
        TRY(checkAligned("WriteFile", data.size(), offset));
        const LabContext::ConfigSnapshot snapshot = TRY(ctx_.configSnapshot());
        const LabConfig& config = *snapshot.config;
        const DiskConfig& dc = config.disks[number_];
        if (dc.isReadOnly) return fail(errorf("WriteFile %s at %d: The media is write protected. (19)", path_, offset));
        uint64_t size = TRY(image_.size()) / sectorSize_ * sectorSize_;
        if (offset > size || data.size() > size - offset)
            return fail(errorf("WriteFile %s at %d: The drive cannot find the sector requested. (27)", path_, offset));
        uint64_t count = ctx_.countWrite(number_);
        if (const FaultConfig* f = findStrikingFault(ctx_, config, "deviceWrite", [&](const FaultConfig& f) {
                if (!matchesDisk(f)) return false;
                if (f.afterWrites) return count > *f.afterWrites;
                return strikesRange(f, offset, data.size());
            })) {
            ctx_.event("disk.write.failed",
                       {{"disk", uint64_t{number_}}, {"offset", offset}, {"length", uint64_t{data.size()}}});
            return fail(faultError(
                *f,
                errorf("WriteFile %s at %d: The request could not be performed because of an I/O device error. (1117)",
                       path_, offset)
                    .text()));
        }
        const std::shared_ptr<const DiskView> current = TRY(currentLayout(snapshot));
        const DiskView& layout = *current;
        if (!layoutBeforeWrites_) layoutBeforeWrites_ = layout;
        if (config.rawWritesNeedLock) TRY(checkVolumesLocked(layout, offset, data.size()));
        // Recorded before the bytes change, so a power loss at this write
        // still finds the volume RAW.
        if (auto st = noteRawWrite(ctx_, layout, offset, data.size()); !st)
            return fail(errorf("WriteFile %s at %d: %w", path_, offset, st.error()));
        auto perform = [&]() -> Status {
            // Before and after: a view read while the bytes change is not kept.
            ctx_.imagesChanged();
            auto st = image_.writeAt(data, offset);
            ctx_.imagesChanged();
            if (!st) return fail(errorf("WriteFile %s at %d: %w", path_, offset, st.error()));
            ctx_.event("disk.write",
                       {{"disk", uint64_t{number_}}, {"offset", offset}, {"length", uint64_t{data.size()}}});
            return ok();
        };
        PowerLoss& power = ctx_.power();
        power.arm(config);
        if (!power.armed()) {
            TRY(perform());
            return data.size();
        }
        PendingWrite w;
        w.target = PendingWrite::Target::Disk;
        w.disk = number_;
        w.sectorSize = sectorSize_;
        w.host = image_.path();
        w.offset = offset;
        TRY(power.write(
            std::move(w), data,
            [&](PendingWrite& w) -> Status {
                w.before.resize(data.size());
                auto n = image_.readAt(w.before, offset);
                if (!n) return fail(errorf("WriteFile %s at %d: %w", path_, offset, n.error()));
                w.before.resize(*n);
                return perform();
            },
            {{"what", "disk" + std::to_string(number_)}, {"offset", offset}, {"length", uint64_t{data.size()}}}));
        return data.size();
    }

    // A deviceSync fault answers before the host is asked. The power-loss model hears of the sync
    // after it succeeded; told earlier, it could take writes for durable that the host had failed
    // to hand over.
    Status sync() override {
        LabConfig config = TRY(ctx_.config());
        if (const FaultConfig* f =
                findFault(config, "deviceSync", [&](const FaultConfig& f) { return matchesDisk(f); }))
            return fail(faultError(
                *f,
                format("FlushFileBuffers %s: The request could not be performed because of an I/O device error. (1117)",
                       path_)));
        if (auto st = image_.sync(); !st) return fail(errorf("FlushFileBuffers %s: %w", path_, st.error()));
        // One sync of the image covers what every handle on it wrote.
        ctx_.power().diskSynced(number_);
        ctx_.event("disk.sync", {{"disk", uint64_t{number_}}});
        return ok();
    }

    // Changes nothing in the image. Its work is to log the call and, under a staleLayout fault, to
    // make the provider go on answering the old layout.
    Status updateProperties() override {
        LabConfig config = TRY(ctx_.config());
        if (const FaultConfig* f =
                findFault(config, "updateProperties", [&](const FaultConfig& f) { return matchesDisk(f); }))
            return fail(
                faultError(*f, format("IOCTL_DISK_UPDATE_PROPERTIES %s: The device is not ready. (21)", path_)));
        ctx_.event("disk.updateProperties", {{"disk", uint64_t{number_}}});
        // Has no effect on a handle that has not written, since there is no earlier layout to
        // answer with. A fault that gives no queries count stands for one query.
        if (const FaultConfig* f =
                findFault(config, "staleLayout", [&](const FaultConfig& f) { return matchesDisk(f); });
            f && layoutBeforeWrites_)
            ctx_.answerStaleLayout(*layoutBeforeWrites_, f->queries.value_or(1));
        return ok();
    }

private:
    // A fault that names no disk applies to whichever disk is asked about.
    bool matchesDisk(const FaultConfig& f) const { return !f.disk || *f.disk == number_; }

    // Both the offset and the length must be multiples of the sector size. With 512-byte sectors,
    // 100 bytes at offset 1024 are refused because of the length alone.
    Status checkAligned(std::string_view call, size_t length, uint64_t offset) const {
        if (offset % sectorSize_ != 0 || length % sectorSize_ != 0)
            return fail(errorf("%s %s at %d (%d bytes): %s", call, path_, offset, length, kInvalidParameter));
        return ok();
    }

    // A write into a mounted volume needs that volume locked.
    Status checkVolumesLocked(const DiskView& d, uint64_t offset, size_t length) {
        // Two half-open ranges overlap when each begins before the other ends. For a partition of
        // 1048576 bytes at offset 1048576, a write that ends at 1048576 or begins at 2097152
        // passes. Partitions without a volume and volumes locked through this machine are skipped.
        for (const PartitionView& p : d.partitions) {
            if (!p.volume || ctx_.isLocked(p.volume->guid)) continue;
            if (offset < p.offset + p.size && p.offset < offset + length)
                return fail(errorf("WriteFile %s at %d: %s (the range holds mounted volume %s)", path_, offset,
                                   kAccessDenied, volumePath(*p.volume)));
        }
        return ok();
    }

    LabContext& ctx_;
    uint32_t number_;
    std::string path_;
    ImageIo image_;
    platform::DeviceAccess access_;
    uint32_t sectorSize_;
    // The layout before this handle's first write: what a provider that has
    // not caught up still answers.
    std::optional<DiskView> layoutBeforeWrites_;

    // The disk as it is now: the machine's views (kept while the image
    // holds what they were read from), or, when another disk cannot be
    // read, this one read on its own.
    Result<std::shared_ptr<const DiskView>> currentLayout(const LabContext::ConfigSnapshot& snapshot) const {
        // The pointer returned points at one element but shares ownership of the whole vector, so
        // the view stays valid after the context has replaced its views.
        if (auto views = ctx_.disks(snapshot); views && number_ < (*views)->size())
            return std::shared_ptr<const DiskView>(*views, &(**views)[number_]);
        return std::make_shared<const DiskView>(TRY(readDiskView(ctx_.dir(), *snapshot.config, number_)));
    }
};

// An open handle on a volume, known by its GUID. The lock itself lives in the context, where disk
// writes and file operations look for it; the handle remembers whether it is the one holding it.
class LabVolume : public platform::VolumeDevice {
public:
    LabVolume(LabContext& ctx, std::string path, std::string guid, std::string letter)
        : ctx_(ctx), path_(std::move(path)), guid_(std::move(guid)), letter_(std::move(letter)) {}
    // Closing the handle gives up its lock, as on Windows. The test matters: without it, closing a
    // handle that was refused the lock would release the one another handle holds.
    ~LabVolume() override {
        if (locked_) {
            ctx_.unlock(guid_);
            ctx_.event("volume.unlock", {{"volume", path_}});
        }
    }

    // Locking again through the same handle succeeds and does nothing. Otherwise a volumeLock
    // fault answers first, then the state of the volume, and refusals are logged by refuse.
    Status lock() override {
        if (locked_) return ok();
        LabConfig config = TRY(ctx_.config());
        const VolumeConfig* v = nullptr;
        for (const VolumeConfig& c : config.volumes)
            if (c.guid == guid_) v = &c;
        if (const FaultConfig* f = findFault(config, "volumeLock", [&](const FaultConfig& f) { return matches(f); }))
            return refuse(faultError(*f, format("FSCTL_LOCK_VOLUME: %s", kAccessDenied)));
        // tryLock comes last because it takes the lock as it answers. In front of the other tests
        // it would leave a busy volume locked with no handle to release it.
        if (guid_.empty() || (v && v->busy) || !ctx_.tryLock(guid_))
            return refuse(errorf("FSCTL_LOCK_VOLUME: %s", kAccessDenied));
        locked_ = true;
        ctx_.event("volume.lock", {{"volume", path_}});
        return ok();
    }

    // Logs the call and changes no state. A lock is neither asked for nor released here.
    Status dismount() override {
        LabConfig config = TRY(ctx_.config());
        if (const FaultConfig* f =
                findFault(config, "volumeDismount", [&](const FaultConfig& f) { return matches(f); }))
            return fail(faultError(*f, format("FSCTL_DISMOUNT_VOLUME: %s", kAccessDenied)));
        ctx_.event("volume.dismount", {{"volume", path_}});
        return ok();
    }

    // What the mounted file system says, read from the bytes where its
    // partition lies now. A RAW volume answers as Windows' RAW file system
    // does, a locked encrypted one as its filter does, and a volume whose
    // file system the lab only imitates (pattern content) cannot say.
    Result<platform::VolumeAllocation> allocation() override {
        const std::string call = format("FSCTL_GET_VOLUME_BITMAP %s", path_);
        LabConfig config = TRY(ctx_.config());
        // The RAM drive has no GUID and no partition in an image, so there is nothing to read.
        if (guid_.empty()) return fail(errorf("%s: Incorrect function. (1)", call));
        // Reads the layouts from the images at this call rather than at open, so a partition that
        // moved or went away since then is noticed.
        std::vector<DiskView> disks = TRY(readAllDisks(ctx_.dir(), config));
        for (const DiskView& d : disks)
            for (const PartitionView& p : d.partitions) {
                if (!p.volume || p.volume->guid != guid_) continue;
                const VolumeConfig& v = *p.volume;
                // Tested before RAW, so a locked encrypted volume gives this error whatever its
                // bytes look like.
                if (v.bitLocker && v.bitLocker->locked)
                    return fail(errorf("%s: This drive is locked by BitLocker Drive Encryption. (-2144272384)", call));
                if (TRY(isRawVolume(config, guid_, VolumePlace{d.imagePath, p.offset, p.size})))
                    return fail(unrecognizedVolume("FSCTL_GET_VOLUME_BITMAP", path_));
                // The allocation is read from the volume's own on-disk structures, which the lab
                // has for these two kinds of start content.
                if (v.start != VolumeStart::Ntfs && v.start != VolumeStart::Fat)
                    return fail(errorf("%s: The request is not supported. (50)", call));
                Result<platform::VolumeAllocation> a = readVolumeAllocation(d.imagePath, p.offset, p.size, v.start);
                if (!a) return fail(errorf("%s: %w", call, a.error()));
                return a;
            }
        // No partition carries the volume any more, for example after the GPT was rewritten while
        // this handle was open.
        return fail(errorf("%s: %s", call, kFileNotFound));
    }

private:
    // A fault may name no volume, a drive letter with or without a colon, or a GUID with or
    // without the device prefix. Up to two characters are taken for a letter, compared without
    // regard to case.
    bool matches(const FaultConfig& f) const {
        if (f.volume.empty()) return true;
        std::string want = normalizeGuid(f.volume);
        if (want.size() <= 2 && !letter_.empty())
            return std::toupper(static_cast<unsigned char>(want[0])) == letter_[0];
        // The prefix is 11 characters long with its brace. Dropping 10 leaves the brace in place,
        // the same form openVolume passes to normalizeGuid.
        if (want.starts_with("\\\\?\\volume{")) want = normalizeGuid(want.substr(10));
        return want == guid_;
    }
    Status refuse(Error e) {
        ctx_.event("volume.lock.refused", {{"volume", path_}});
        return fail(std::move(e));
    }

    LabContext& ctx_;
    std::string path_;
    std::string guid_;  // empty for the RAM drive, which cannot be locked
    std::string letter_;
    // Tells whether this handle holds the lock; isLocked in the context tells whether some handle
    // does.
    bool locked_ = false;
};

}  // namespace

// Gives no number unless the path has a device prefix, the name and then digits up to its end.
std::optional<uint32_t> physicalDriveNumber(std::string_view path) {
    std::string_view rest = stripDevicePrefix(path);
    if (rest.size() == path.size()) return std::nullopt;
    constexpr std::string_view kName = "PhysicalDrive";
    if (rest.size() <= kName.size() || !equalFold(rest.substr(0, kName.size()), kName)) return std::nullopt;
    rest.remove_prefix(kName.size());
    uint32_t n = 0;
    // from_chars takes no sign for an unsigned number and reports a value too large for 32 bits,
    // so both fail here. The comparison with the end refuses trailing text: PhysicalDrive1 gives
    // 1, PhysicalDrive1x gives nothing.
    auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    if (ec != std::errc() || p != rest.data() + rest.size()) return std::nullopt;
    return n;
}

// The number is an index into the disks of lab.json. It is checked here, and the handle uses it as
// an index later without asking again.
Result<std::unique_ptr<platform::DiskDevice>> LabDevices::openDisk(std::string_view path,
                                                                   platform::DeviceAccess access) {
    LabConfig config = TRY(ctx_.config());
    auto number = physicalDriveNumber(path);
    if (!number || *number >= config.disks.size()) return fail(errorf("CreateFile %s: %s", path, kFileNotFound));
    if (const FaultConfig* f =
            findFault(config, "deviceOpen", [&](const FaultConfig& f) { return !f.disk || *f.disk == *number; }))
        return fail(faultError(*f, format("CreateFile %s: %s", path, kAccessDenied)));
    const DiskConfig& d = config.disks[*number];
    const std::string imagePath = imagePathOf(ctx_.dir(), d);
    // Opened with the access asked for, so an image the host will not let us write fails at open
    // rather than at the first write.
    auto file =
        HostFile::open(imagePath, access == platform::DeviceAccess::ReadWrite ? HostOpen::ReadWrite : HostOpen::Read);
    if (!file) return fail(errorf("CreateFile %s: %w", path, file.error()));
    auto image = ImageIo::open(std::move(*file), imagePath, access);
    if (!image) return fail(errorf("CreateFile %s: %w", path, image.error()));
    ctx_.event("disk.open",
               {{"disk", uint64_t{*number}},
                {"access", std::string(access == platform::DeviceAccess::ReadWrite ? "readWrite" : "read")}});
    return std::unique_ptr<platform::DiskDevice>(
        std::make_unique<LabDisk>(ctx_, *number, std::string(path), std::move(*image), access, d.logicalSectorSize));
}

// Accepts a letter with a colon or Volume with a GUID in braces, behind a device prefix. A
// trailing backslash is refused, as it names the root folder and not the device.
Result<std::unique_ptr<platform::VolumeDevice>> LabDevices::openVolume(std::string_view path) {
    LabConfig config = TRY(ctx_.config());
    std::string_view rest = stripDevicePrefix(path);
    auto notFound = [&] { return fail(errorf("CreateFile %s: %s", path, kFileNotFound)); };
    if (rest.size() == path.size() || rest.empty()) return notFound();
    std::string letter, guid;
    if (rest.size() == 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
        letter = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0]))));
    } else if (rest.size() > 7 && equalFold(rest.substr(0, 7), "Volume{") && rest.back() == '}') {
        // Dropping the six letters of Volume keeps the braces around the GUID.
        guid = normalizeGuid(rest.substr(6));
    } else {
        return notFound();
    }
    // X is the RAM drive. It is on no disk image, so it is answered before the disks are read, and
    // its handle gets an empty GUID, which lock and allocation refuse.
    if (letter == "X") {
        if (const FaultConfig* f = findFault(config, "volumeOpen", [](const FaultConfig& f) {
                return f.volume.empty() ||
                       (f.volume.size() <= 2 && std::toupper(static_cast<unsigned char>(f.volume[0])) == 'X');
            }))
            return fail(faultError(*f, format("CreateFile %s: %s", path, kAccessDenied)));
        return std::unique_ptr<platform::VolumeDevice>(std::make_unique<LabVolume>(ctx_, std::string(path), "", "X"));
    }
    std::vector<DiskView> disks = TRY(readAllDisks(ctx_.dir(), config));
    for (const DiskView& d : disks)
        for (const PartitionView& p : d.partitions) {
            if (!p.volume) continue;
            // Exactly one of letter and guid is set here. The letter was made upper-case above, so
            // the comparison can be exact.
            if (!(letter.empty() ? p.volume->guid == guid : p.volume->driveLetter == letter)) continue;
            // Asked after the volume was found, because a fault may name it by GUID while the path
            // gives the letter, or the other way round.
            if (const FaultConfig* f = findFault(config, "volumeOpen", [&](const FaultConfig& f) {
                    return f.volume.empty() || normalizeGuid(f.volume) == p.volume->guid ||
                           (f.volume.size() <= 2 && !p.volume->driveLetter.empty() &&
                            std::toupper(static_cast<unsigned char>(f.volume[0])) == p.volume->driveLetter[0]);
                }))
                return fail(faultError(*f, format("CreateFile %s: %s", path, kAccessDenied)));
            ctx_.event("volume.open", {{"volume", std::string(path)}});
            return std::unique_ptr<platform::VolumeDevice>(
                std::make_unique<LabVolume>(ctx_, std::string(path), p.volume->guid, p.volume->driveLetter));
        }
    return notFound();
}

}  // namespace orlix::lab
