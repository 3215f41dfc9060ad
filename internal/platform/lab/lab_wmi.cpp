/*
 * Runs WQL text against the lab's classes and returns the matching rows. The order is fixed:
 * namespace, parsing, class and property names, then query faults, then a stall, and last the
 * instances, which are filtered, projected and turned into variants. One configuration snapshot
 * serves the whole query. Stale disk layouts are taken only after the faults, so a query that
 * fails earlier leaves them for a later one.
 */
#include "internal/platform/lab/lab_wmi.h"

#include <chrono>
#include <functional>
#include <thread>

#include "internal/base/format.h"

namespace orlix::lab {

namespace {

bool hasProperty(const ClassInfo& cls, std::string_view name) {
    for (std::string_view p : cls.properties)
        if (equalFold(p, name)) return true;
    return false;
}

// A fault without a class name hits every class; without its own hresult it reports the generic
// failure.
Status queryFault(const LabConfig& config, const ClassInfo& cls) {
    if (const FaultConfig* f = findFault(config, "query", [&](const FaultConfig& f) {
            return f.className.empty() || equalFold(f.className, cls.name);
        }))
        return fail(faultError(*f, f->hresult.empty() ? genericFailure("ExecQuery").text()
                                                      : wbemFailure("ExecQuery", f->hresult)->text()));
    return ok();
}

}  // namespace

void stallFault(const LabConfig& config, const LabContext& ctx, std::string_view className, std::string_view method) {
    // A method call matches faults by method name alone. A query passes an empty method and skips
    // faults that name one, so a fault set for a method does not delay queries.
    const FaultConfig* f = findFault(config, "stall", [&](const FaultConfig& f) {
        if (!method.empty()) return equalFold(f.method, method);
        return f.method.empty() && (f.className.empty() || equalFold(f.className, className));
    });
    if (f == nullptr) return;
    // Logged before the wait, so the stall shows while it lasts. The cast is valid only while the
    // context object itself is not const, as in LabMachine::Impl.
    const_cast<LabContext&>(ctx).event("provider.stall", {{"call", std::string(method.empty() ? className : method)}});
    // Blocks the calling thread; with no time set, 3600 * 1000 ms makes one hour.
    std::this_thread::sleep_for(std::chrono::milliseconds(f->milliseconds.value_or(3600 * 1000)));
}

Status connectNamespace(const LabConfig& config, std::string_view wmiNamespace) {
    if (!knownNamespace(wmiNamespace)) return fail(invalidNamespace());
    // For connect faults className holds a namespace, not a class.
    if (const FaultConfig* f = findFault(config, "connect", [&](const FaultConfig& f) {
            return f.className.empty() || equalFold(f.className, wmiNamespace);
        }))
        return fail(faultError(*f, genericFailure("ConnectServer").text()));
    return ok();
}

namespace {

// The disks as the provider answers now: the machine's views of the images,
// except those whose stale layout it still answers (taken here, once per
// query, whether the class reads disks or not).
ProviderDisks providerDisks(const LabContext& ctx, const LabContext::ConfigSnapshot& snapshot) {
    // The returned function refers to ctx and snapshot, so it must not outlive them; the stale
    // layouts are taken when it is made, not when it is called.
    return [&ctx, &snapshot, stale = ctx.takeStaleLayouts()]() -> Result<LabContext::DiskViews> {
        LabContext::DiskViews views = TRY(ctx.disks(snapshot));
        if (stale.empty()) return views;
        // The views are shared and const, so a copy is changed. A stale view only replaces a disk
        // whose number is still there; it does not bring back a removed one.
        auto disks = std::make_shared<std::vector<DiskView>>(*views);
        for (DiskView& d : *disks)
            for (const DiskView& s : stale)
                if (s.number == d.number) d = s;
        return LabContext::DiskViews(std::move(disks));
    };
}

}  // namespace

Result<std::vector<Instance>> runWql(const LabContext& ctx, const LabContext::ConfigSnapshot& snapshot,
                                     std::string_view wmiNamespace, std::string_view wql) {
    const LabConfig& config = *snapshot.config;
    TRY(connectNamespace(config, wmiNamespace));
    WqlQuery q = TRY(parseWql(wql));
    if (q.kind == WqlQuery::Kind::Associators) {
        const ClassInfo* source = findClass(q.sourceClass);
        // A class of another namespace is refused just like one that does not exist.
        if (source == nullptr || !equalFold(source->wmiNamespace, wmiNamespace)) return fail(invalidClass());
        if (!equalFold(source->name, "MSFT_Partition") || !equalFold(q.sourceKey, "ObjectId"))
            return fail(invalidQuery());
        // A known class that does not link partitions to volumes gives no rows; an unknown one is
        // an error.
        if (!q.assocClass.empty() && !equalFold(q.assocClass, "MSFT_PartitionToVolume")) {
            if (findClass(q.assocClass) == nullptr) return fail(invalidClass());
            return std::vector<Instance>{};
        }
        if (!q.resultClass.empty() && !equalFold(q.resultClass, "MSFT_Volume")) {
            if (findClass(q.resultClass) == nullptr) return fail(invalidClass());
            return std::vector<Instance>{};
        }
        // Faults and stalls are matched against the class of the rows returned, not the
        // MSFT_Partition the query names.
        TRY(queryFault(config, *findClass("MSFT_Volume")));
        stallFault(config, ctx, "MSFT_Volume", "");
        return volumesOfPartitionObject(providerDisks(ctx, snapshot), q.sourceValue);
    }

    const ClassInfo* cls = findClass(q.className);
    if (cls == nullptr || !equalFold(cls->wmiNamespace, wmiNamespace)) return fail(invalidClass());
    for (const std::string& p : q.properties)
        if (!hasProperty(*cls, p)) return fail(invalidQuery());
    for (const WqlCondition& c : q.where)
        if (!hasProperty(*cls, c.property)) return fail(invalidQuery());
    TRY(queryFault(config, *cls));
    stallFault(config, ctx, cls->name, "");

    std::vector<Instance> all = TRY(instancesOf(*cls, config, providerDisks(ctx, snapshot)));
    std::vector<Instance> out;
    for (Instance& inst : all) {
        if (!matches(inst, q.where)) continue;
        if (q.properties.empty()) {
            out.push_back(std::move(inst));
            continue;
        }
        // The listed properties keep the query's order; one the instance lacks becomes an empty
        // value instead of dropping out of the row.
        Instance projected;
        projected.className = inst.className;
        projected.partitionGuid = inst.partitionGuid;
        for (const std::string& p : q.properties) {
            const CimValue* v = inst.find(p);
            // Listed names come back as the class spells them.
            for (std::string_view canonical : cls->properties)
                if (equalFold(canonical, p))
                    projected.properties.emplace_back(std::string(canonical), v ? *v : CimValue{});
        }
        out.push_back(std::move(projected));
    }
    return out;
}

Result<std::vector<platform::WmiRow>> LabWmi::query(std::string_view wmiNamespace, std::string_view wql) {
    // Held for the whole call, because config points into it and the disk lookup in runWql refers
    // to it.
    const LabContext::ConfigSnapshot snapshot = TRY(ctx_.configSnapshot());
    const LabConfig& config = *snapshot.config;
    std::vector<Instance> instances = TRY(runWql(ctx_, snapshot, wmiNamespace, wql));
    std::vector<platform::WmiRow> rows;
    rows.reserve(instances.size());
    for (const Instance& inst : instances) {
        platform::WmiRow row;
        for (const auto& [name, value] : inst.properties)
            row.properties.emplace_back(name, toVariant(value, config.valueStyle));
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace orlix::lab
