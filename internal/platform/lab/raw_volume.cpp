/*
 * Decides whether a volume counts as RAW and refuses file calls on it. noteRawWrite keeps the
 * records of raw disk writes in the config, and isRawVolume compares such a record, then the
 * volume's first bytes, with the place the caller gives. VolumeWatch asks isRawVolume on behalf of
 * an open file, remembers a positive answer and turns it into a logged error.
 */
#include "internal/platform/lab/raw_volume.h"

#include <map>

#include "internal/base/format.h"
#include "internal/platform/lab/host_io.h"
#include "internal/platform/lab/volume_start.h"

namespace orlix::lab {

Error unrecognizedVolume(std::string_view call, std::string_view path) {
    return errorf(
        "%s %s: The volume does not contain a recognized file system. Please make sure that all required file "
        "system drivers are loaded and that the volume is not corrupted. (1005)",
        call, path);
}

Result<bool> isRawVolume(const LabConfig& config, const std::string& guid, const VolumePlace& place) {
    const VolumeConfig* v = nullptr;
    for (const VolumeConfig& c : config.volumes)
        if (c.guid == guid) v = &c;
    if (v == nullptr) return false;
    // Both offset and size must match: a record for a range at 1 MiB says nothing about the volume
    // once it lies at 2 MiB.
    if (v->rawWrite && *v->rawWrite == RawWrite{place.offset, place.size}) return true;
    // This comes after the record check, so a raw write makes even an unchecked volume RAW; the
    // image is not opened for it.
    if (v->start == VolumeStart::Unchecked) return false;
    HostFile image = TRY(HostFile::open(place.image, HostOpen::Read));
    std::string sector(kVolumeStartBytes, '\0');
    // The text is cut to the number of bytes read, so a short read at the end of the image is
    // judged without padding.
    sector.resize(TRY(image.readAt(std::as_writable_bytes(std::span(sector)), place.offset)));
    return !recognised(v->start, sector, v->guid);
}

void logRawRefusal(LabContext& ctx, std::string_view op, std::string_view path, const std::string& guid) {
    ctx.event("file.raw", {{"op", std::string(op)}, {"path", std::string(path)}, {"volume", "{" + guid + "}"}});
}

Status VolumeWatch::check(std::string_view op, std::string_view call) {
    // The snapshot lives outside the lambda because the pointer handed out points into it and is
    // used until the inner check returns.
    std::optional<LabContext::ConfigSnapshot> snapshot;
    return check(op, call, [&]() -> Result<const LabConfig*> {
        // Every read and write of an open file asks: shared, not copied.
        if (!snapshot) snapshot = TRY(ctx_.configSnapshot());
        return snapshot->config.get();
    });
}

Status VolumeWatch::check(std::string_view op, std::string_view call, const ConfigSource& config) {
    if (guid_.empty()) return ok();
    // Only a negative answer is asked for again, so the flag never goes back to false. A failed
    // look leaves it false, and the next call tries anew.
    if (!raw_) raw_ = TRY(isRawVolume(*TRY(config()), guid_, place_));
    if (!raw_) return ok();
    logRawRefusal(ctx_, op, path_, guid_);
    return fail(unrecognizedVolume(call, path_));
}

Status noteRawWrite(LabContext& ctx, const DiskView& d, uint64_t offset, uint64_t length) {
    // The record each volume of the disk should have now; nullopt: none.
    std::map<std::string, std::optional<RawWrite>> want;
    for (const PartitionView& p : d.partitions) {
        if (!p.volume) continue;
        const RawWrite range{p.offset, p.size};
        // Both ranges are half-open. For a partition at 1000 of size 500, a write at 1490 of
        // length 10 meets it, while one at 1500 does not.
        if (offset < p.offset + p.size && p.offset < offset + length)
            want[p.volume->guid] = range;
        else if (p.volume->rawWrite && *p.volume->rawWrite != range)
            want[p.volume->guid] = std::nullopt;
    }
    // Comparing with the records in the view first spares a config update for repeated writes to
    // the same partition. The pointers point into `d`.
    std::vector<const VolumeConfig*> turned;
    for (const PartitionView& p : d.partitions)
        if (p.volume && want.contains(p.volume->guid) && want[p.volume->guid] != p.volume->rawWrite)
            turned.push_back(&*p.volume);
    if (turned.empty()) return ok();
    TRY(ctx.updateConfig([&](LabConfig& config) {
        bool changed = false;
        // The records are compared again here, since this config may differ from the one the view
        // was made from.
        for (VolumeConfig& v : config.volumes) {
            auto it = want.find(v.guid);
            if (it == want.end() || v.rawWrite == it->second) continue;
            v.rawWrite = it->second;
            changed = true;
        }
        return changed;
    }));
    // Reached only after the update succeeded; a record that was cleared gives no event.
    for (const VolumeConfig* v : turned)
        if (want[v->guid])
            ctx.event("volume.raw", {{"volume", volumePath(*v)},
                                     {"offset", want[v->guid]->offset},
                                     {"size", want[v->guid]->size}});
    return ok();
}

}  // namespace orlix::lab
