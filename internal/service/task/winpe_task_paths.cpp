// Reading the task file and choosing where the result and the journal go.
#include "internal/base/format.h"
#include "internal/base/json_reader.h"
#include "internal/base/text.h"
#include "internal/base/winpath.h"
#include "internal/engine/v1/winpe_boot.h"
#include "internal/platform/platform.h"
#include "internal/service/plan/system_expand_layout.h"
#include "internal/service/task/winpe_task.h"

namespace orlix::service {

namespace {

// Tells a volume such as "C:" from the others resolveWinPETaskResultPath meets: a relative path
// has an empty volume name and a UNC one is longer than two characters. The first character is not
// checked.
bool isDriveVolume(std::string_view volume) { return volume.size() == 2 && volume[1] == ':'; }

// `root` (ending in "\") and the rest of a path with exactly one "\" between.
std::string underRoot(std::string_view root, std::string_view rest) {
    while (!root.empty() && root.back() == '\\') root.remove_suffix(1);
    while (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
    // Both sides were stripped first, so "D:\" with "\a\b" gives "D:\a\b", and an empty rest still
    // leaves the root with its one trailing backslash.
    return std::string(root) + "\\" + std::string(rest);
}

}  // namespace

// Keeps the raw text in the envelope next to the type and version read from it. Trimming serves
// the blank test alone; readFile gets the path as it was passed.
Result<winPETaskEnvelope> readWinPETaskEnvelope(std::string_view taskPath) {
    if (trimSpace(taskPath).empty()) return fail(Error::make("WinPE task path is empty"));
    auto data = platform::platform().files().readFile(taskPath);
    if (!data) return fail(errorf("read WinPE task: %w", data.error()));
    winPETaskEnvelope envelope;
    envelope.data = std::move(*data);
    // TRY returns from the lambda, not from the function, so bad JSON, a wrong document shape and
    // a bad field all reach the one place that adds the "parse WinPE task" prefix.
    auto parsed = [&]() -> Status {
        const JsonValue doc = TRY(JsonValue::parse(envelope.data));
        const JsonObjectReader r = TRY(JsonObjectReader::open(doc, "service.winPETaskEnvelope"));
        TRY(r.get("type", envelope.type));
        TRY(r.get("version", envelope.version));
        return ok();
    }();
    if (!parsed) return fail(errorf("parse WinPE task: %w", parsed.error()));
    return envelope;
}

// Fetches a single field without building the task model. A blank value comes back as an empty
// string rather than an error, so the caller has to test for it.
Result<std::string> parseWinPETaskResultPath(std::string_view data) {
    auto parsed = [&]() -> Result<std::string> {
        const JsonValue doc = TRY(JsonValue::parse(data));
        const JsonObjectReader r = TRY(JsonObjectReader::open(doc, "struct { ResultPath string }"));
        std::string resultPath;
        TRY(r.get("resultPath", resultPath));
        return std::string(trimSpace(resultPath));
    }();
    if (!parsed) return fail(errorf("parse WinPE task result path: %w", parsed.error()));
    return parsed;
}

Result<models::OperationWinPETask> parseOperationWinPETask(std::string_view data) {
    auto parsed = [&]() -> Result<models::OperationWinPETask> {
        const JsonValue doc = TRY(JsonValue::parse(data));
        return models::OperationWinPETask::readJson(doc);
    }();
    if (!parsed) return fail(errorf("parse WinPE task: %w", parsed.error()));
    return parsed;
}

// Puts the result beside the task file: "C:\work\task.json" gives the result file name in
// "C:\work". A blank task path gives an empty string.
std::string defaultWinPETaskResultPath(std::string_view taskPath) {
    const std::string_view trimmed = trimSpace(taskPath);
    if (trimmed.empty()) return "";
    const std::string folder = winpath::dir(winpath::clean(trimmed));
    // A bare file name has "." as its folder; the result is then a bare name too, without a ".\"
    // in front.
    if (folder == ".") return std::string(winPETaskResultFileName);
    return winpath::join({folder, winPETaskResultFileName});
}

Result<std::string> systemExpandWinPEResultFilePath() {
    auto appData = platform::platform().system().localAppDataFolder();
    // X: is the RAM disk WinPE runs from, and its contents are lost at reboot, so an application
    // data folder there is passed over in favour of the offline Windows partition.
    if (appData && !trimSpace(*appData).empty() && !equalFoldAscii(winpath::volumeName(*appData), "X:"))
        return winpath::join({*appData, winPETaskDataFolder, winPETaskResultFileName});
    // Kept for the fallback below: if that fails as well, this first error is the one returned. It
    // is empty when the folder was found but blank or on X:, and then the partition's own problem
    // is reported.
    const std::optional<Error> lookupErr = appData ? std::nullopt : std::optional<Error>(appData.error());

    auto partition = engine::QueryBootPartition();
    if (!partition) {
        if (lookupErr) return fail(*lookupErr);
        return fail(errorf("resolve WinPE result path: %w", partition.error()));
    }
    const std::string root = operationPartitionRootPath(*partition);
    if (root.empty()) {
        if (lookupErr) return fail(*lookupErr);
        return fail(Error::make("resolve WinPE result path: offline Windows partition root is empty"));
    }
    return underRoot(root, std::string(winPETaskDataFolder) + "\\" + std::string(winPETaskResultFileName));
}

// Outside WinPE the path is only cleaned. Inside it, drive letters may differ from those of the
// installed Windows, so the drive is swapped for the root of the boot partition: with root "D:\",
// "C:/logs/r.json" becomes "D:\logs\r.json".
Result<std::string> resolveWinPETaskResultPath(std::string_view pathIn) {
    const std::string_view path = trimSpace(pathIn);
    if (path.empty()) return fail(Error::make("WinPE task result path is empty"));
    const bool inWinPE = TRY(engine::IsRunningInWinPE());
    if (!inWinPE) return winpath::clean(path);

    // Looked up before the shape of the path is known, so in WinPE even a UNC or relative path
    // fails when the partition or its root cannot be found.
    auto partition = engine::QueryBootPartition();
    if (!partition) return fail(errorf("resolve WinPE result path in WinPE: %w", partition.error()));
    const std::string root = operationPartitionRootPath(*partition);
    if (root.empty())
        return fail(Error::make("resolve WinPE result path in WinPE: offline Windows partition root is empty"));

    // Slashes are unified first because underRoot strips and joins backslashes only.
    std::string backslashed(path);
    for (char& c : backslashed)
        if (c == '/') c = '\\';
    const std::string volume = winpath::volumeName(backslashed);
    // UNC, volume and relative paths are not the client's drive letters.
    if (!isDriveVolume(volume)) return winpath::clean(backslashed);
    // Drops the two characters of the drive, whichever letter it is.
    std::string_view rest = std::string_view(backslashed).substr(2);
    if (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
    return underRoot(root, rest);
}

Result<std::string> resolveWinPEOperationJournalPath(std::string_view path) {
    // Tested here although the resolver tests it too, so that the message speaks of the journal
    // path and not of the result path.
    if (trimSpace(path).empty()) return fail(Error::make("WinPE task journal path is empty"));
    auto resolved = resolveWinPETaskResultPath(path);
    if (!resolved) return fail(errorf("resolve WinPE task journal path: %w", resolved.error()));
    return resolved;
}

// A result with a blank JournalPath is refused by the resolver, so success means there is a path
// to write to.
Result<std::string> prepareWinPETaskJournalPathForExecution(const models::WinPETaskResult* result) {
    if (result == nullptr) return fail(Error::make("WinPE task result is nil"));
    return resolveWinPEOperationJournalPath(result->JournalPath);
}

}  // namespace orlix::service
