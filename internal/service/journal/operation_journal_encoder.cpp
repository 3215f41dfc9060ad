// The journal serialized from cached pieces. The layout rules are those of
// JsonWriter: compact has no white space; indented puts every member and
// element on its own line, two spaces per level, "key": value. A record
// serialized on its own and then given two more spaces after each line feed
// reads exactly as it does nested that many levels deep, which is how cached
// and small records are placed.
#include "internal/service/journal/operation_journal_encoder.h"

#include <charconv>

#include "internal/base/sha256.h"

namespace orlix::service {

namespace {

void newline(std::string& out, JsonStyle style, int depth) {
    if (style != JsonStyle::Indented) return;
    out += '\n';
    out.append(static_cast<size_t>(2 * depth), ' ');
}

// `fragment` (a standalone serialization) as it reads `depth` levels deep.
void appendNested(std::string& out, std::string_view fragment, JsonStyle style, int depth) {
    if (style != JsonStyle::Indented) {
        out.append(fragment);
        return;
    }
    size_t start = 0;
    for (size_t nl = fragment.find('\n'); nl != std::string_view::npos; nl = fragment.find('\n', start)) {
        out.append(fragment, start, nl + 1 - start);
        out.append(static_cast<size_t>(2 * depth), ' ');
        start = nl + 1;
    }
    out.append(fragment, start, fragment.size() - start);
}

template <class T>
void appendRecord(std::string& out, const T& record, JsonStyle style, int depth) {
    appendNested(out, toJson(record, style), style, depth);
}

template <std::integral T>
void appendNumber(std::string& out, T v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    out.append(buf, end);
}

}  // namespace

// Where serialized bytes go: a string, or a hash fed in pieces so the
// compact form is never held whole. Small pieces gather in `buf()`; bulk()
// passes a large cached piece on without copying it.
class operationJournalEncoder::Out {
public:
    Out(std::string& buf, Sha256* hash) : buf_(buf), hash_(hash) {}
    std::string& buf() { return buf_; }
    void bulk(std::string_view piece) {
        if (!hash_) {
            buf_.append(piece);
            return;
        }
        finish();
        hash_->update(piece);
    }
    void finish() {
        if (!hash_) return;
        hash_->update(buf_);
        buf_.clear();
    }

private:
    std::string& buf_;
    Sha256* hash_;
};

namespace {

// The members of one object, `depth` levels deep.
class ObjectOut {
public:
    ObjectOut(std::string& out, JsonStyle style, int depth) : out_(out), style_(style), depth_(depth) { out_ += '{'; }

    // Writes the key; the caller appends the value to the returned string.
    std::string& key(std::string_view name) {
        if (members_++ > 0) out_ += ',';
        newline(out_, style_, depth_);
        appendJsonString(out_, name);
        out_ += ':';
        if (style_ == JsonStyle::Indented) out_ += ' ';
        return out_;
    }
    void text(std::string_view name, std::string_view v) { appendJsonString(key(name), v); }
    void textOmitEmpty(std::string_view name, std::string_view v) {
        if (!v.empty()) text(name, v);
    }
    template <std::integral T>
    void number(std::string_view name, T v) {
        appendNumber(key(name), v);
    }
    template <std::integral T>
    void numberOmitEmpty(std::string_view name, T v) {
        if (v != 0) number(name, v);
    }
    void flagOmitEmpty(std::string_view name, bool v) {
        if (v) key(name) += "true";
    }
    template <class T>
    void record(std::string_view name, const T& v) {
        appendRecord(key(name), v, style_, depth_);
    }
    template <class T>
    void listOmitEmpty(std::string_view name, const std::vector<T>& list) {
        if (list.empty()) return;
        std::string& out = key(name);
        out += '[';
        for (size_t i = 0; i < list.size(); ++i) {
            if (i > 0) out += ',';
            newline(out, style_, depth_ + 1);
            appendRecord(out, list[i], style_, depth_ + 1);
        }
        newline(out, style_, depth_);
        out += ']';
    }
    void end() {
        if (members_ > 0) newline(out_, style_, depth_ - 1);
        out_ += '}';
    }

private:
    std::string& out_;
    JsonStyle style_;
    int depth_;
    size_t members_ = 0;
};

// Depths in the indented file: the journal's members are at 1, steps at 2,
// a step's members at 3, its checkpoints at 4.
constexpr int kStepDepth = 2;
constexpr int kCheckpointDepth = 4;

}  // namespace

void operationJournalEncoder::refresh(const OperationJournal& journal) {
    if (!plan_ || !(*plan_ == journal.Plan)) {
        plan_ = journal.Plan;
        planCompact_ = toJson(journal.Plan, JsonStyle::Compact);
        planIndented_.clear();
        appendRecord(planIndented_, journal.Plan, JsonStyle::Indented, 1);
    }
    refreshSteps(journal.Steps);
}

void operationJournalEncoder::refreshSteps(const std::vector<OperationJournalStep>& steps) {
    steps_.resize(steps.size());
    for (size_t s = 0; s < steps.size(); ++s) {
        const std::vector<OperationJournalCheckpoint>& cps = steps[s].Checkpoints;
        StepCache& c = steps_[s];
        // Keep the cached prefix that still matches; a checkpoint taken back
        // after a failed write shows up as a differing last element.
        size_t keep = std::min(c.items.size(), cps.size());
        while (keep > 0 && !(c.items[keep - 1] == cps[keep - 1])) --keep;
        c.items.resize(keep);
        c.ends.resize(keep);
        c.compact.resize(keep > 0 ? c.ends[keep - 1].first : 0);
        c.indented.resize(keep > 0 ? c.ends[keep - 1].second : 0);
        for (size_t i = keep; i < cps.size(); ++i) {
            if (i > 0) {
                c.compact += ',';
                c.indented += ',';
            }
            appendRecord(c.compact, cps[i], JsonStyle::Compact, 0);
            newline(c.indented, JsonStyle::Indented, kCheckpointDepth);
            appendRecord(c.indented, cps[i], JsonStyle::Indented, kCheckpointDepth);
            c.items.push_back(cps[i]);
            c.ends.emplace_back(c.compact.size(), c.indented.size());
        }
    }
}

void operationJournalEncoder::emitStep(const OperationJournalStep& step, const StepCache& cache, JsonStyle style,
                                       Out& out) const {
    ObjectOut o(out.buf(), style, kStepDepth + 1);
    o.number("index", step.Index);
    o.text("type", step.Type.text());
    o.textOmitEmpty("description", step.Description);
    o.textOmitEmpty("status", step.Status);
    o.textOmitEmpty("startedAt", step.StartedAt);
    o.textOmitEmpty("completedAt", step.CompletedAt);
    o.textOmitEmpty("error", step.Error);
    o.record("partition", step.Partition);
    if (!step.Checkpoints.empty()) {
        o.key("checkpoints") += '[';
        out.bulk(style == JsonStyle::Indented ? cache.indented : cache.compact);
        newline(out.buf(), style, kStepDepth + 1);
        out.buf() += ']';
    }
    o.end();
}

void operationJournalEncoder::emit(const OperationJournal& j, JsonStyle style, bool emptyChecksum, Out& out) const {
    ObjectOut o(out.buf(), style, 1);
    o.text("operationId", j.OperationID);
    o.number("version", j.Version);
    o.number("sequence", j.Sequence);
    o.text("checksum", emptyChecksum ? std::string_view() : std::string_view(j.Checksum));
    o.text("createdAt", j.CreatedAt);
    o.text("updatedAt", j.UpdatedAt);
    o.textOmitEmpty("executionEnvironment", j.ExecutionEnvironment);
    o.text("planHash", j.PlanHash);
    o.numberOmitEmpty("requestedBytes", j.RequestedBytes);
    o.numberOmitEmpty("actualBytes", j.ActualBytes);
    o.key("plan");
    out.bulk(style == JsonStyle::Indented ? planIndented_ : planCompact_);
    o.listOmitEmpty("partitions", j.Partitions);
    if (!j.Steps.empty()) {
        o.key("steps") += '[';
        for (size_t i = 0; i < j.Steps.size(); ++i) {
            if (i > 0) out.buf() += ',';
            newline(out.buf(), style, kStepDepth);
            emitStep(j.Steps[i], steps_[i], style, out);
        }
        newline(out.buf(), style, 1);
        out.buf() += ']';
    }
    o.flagOmitEmpty("commitStarted", j.CommitStarted);
    o.textOmitEmpty("commitPhase", j.CommitPhase);
    o.flagOmitEmpty("operationCompleted", j.OperationCompleted);
    o.textOmitEmpty("failureReason", j.FailureReason);
    o.textOmitEmpty("lastSuccessfulCheckpoint", j.LastSuccessfulCheckpoint);
    if (j.LastCheckpoint) o.record("lastCheckpoint", *j.LastCheckpoint);
    o.listOmitEmpty("localVolumeLockResults", j.LocalVolumeLockResults);
    o.textOmitEmpty("localVolumeLockError", j.LocalVolumeLockError);
    o.end();
}

Result<std::string> operationJournalEncoder::checksum(const OperationJournal& journal) {
    refresh(journal);
    Sha256 hash = TRY(Sha256::create());
    scratch_.clear();
    Out out(scratch_, &hash);
    emit(journal, JsonStyle::Compact, true, out);
    out.finish();
    const Sha256Digest digest = TRY(hash.finish());
    return hexLower(digest);
}

void operationJournalEncoder::file(const OperationJournal& journal, std::string& out) {
    refresh(journal);
    out.clear();
    Out sink(out, nullptr);
    emit(journal, JsonStyle::Indented, false, sink);
    out += '\n';
}

}  // namespace orlix::service
