// Writing a journal file durably, keeping the previous valid one as ".bak",
// and checking a file's checksum.
#include "internal/service/journal/operation_journal_file.h"

#include <cstdint>
#include <span>

#include "internal/base/format.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/base/random.h"
#include "internal/base/text.h"
#include "internal/base/winpath.h"
#include "internal/platform/platform.h"

namespace orlix::service {

namespace {

// Exclusive creation fails on a name that is taken; a new random name is
// tried that many times before giving up.
constexpr int kTempNameAttempts = 100;

std::span<const std::byte> asBytes(std::string_view s) { return std::as_bytes(std::span<const char>(s)); }

struct TempFile {
    std::string path;
    std::unique_ptr<platform::WritableFile> file;
};

Result<TempFile> createTempFile(std::string_view folder) {
    platform::FileSystem& files = platform::platform().files();
    for (int attempt = 0;; ++attempt) {
        uint32_t number = 0;
        TRY(fillRandom(&number, sizeof number));
        std::string path = winpath::join({folder, format(".operation_journal_%d.tmp", number)});
        auto created = files.create(path, platform::CreateMode::Exclusive);
        if (created) return TempFile{std::move(path), std::move(*created)};
        if (!created.error().is(platform::errExist()) || attempt + 1 >= kTempNameAttempts) return fail(created.error());
    }
}

// Whether the current journal at `path` may become the backup, and its bytes.
std::optional<std::string> validCurrentJournal(std::string_view path, std::string_view knownValid) {
    auto current = platform::platform().files().readFile(path);
    if (!current) return std::nullopt;
    if (!knownValid.empty() && *current == knownValid) return std::move(*current);
    if (!validateOperationJournalFilePayload(*current)) return std::nullopt;
    return std::move(*current);
}

// The backup is replaced by a new file rather than truncated in place: some
// file systems (ext4) start writing a file back at once when it is closed
// after a truncation, which made every journal write wait on the backup's
// bytes too. The backup is never flushed, so either way a crash may leave it
// short; what matters is that the journal itself is always whole.
Status writeBackupFile(std::string_view path, std::string_view bytes) {
    platform::FileSystem& files = platform::platform().files();
    if (auto removed = files.remove(path); !removed && !removed.error().is(platform::errNotExist())) return removed;
    auto created = files.create(path, platform::CreateMode::Exclusive);
    if (!created && created.error().is(platform::errExist()))
        created = files.create(path, platform::CreateMode::Truncate);
    if (!created) return fail(created.error());
    std::unique_ptr<platform::WritableFile> file = std::move(*created);
    if (auto written = file->write(asBytes(bytes)); !written) {
        (void)file->close();
        return written;
    }
    return file->close();
}

}  // namespace

Status writeOperationJournalBytes(std::string_view cleanPath, std::string_view bytes, std::string_view knownValid) {
    platform::FileSystem& files = platform::platform().files();
    const std::string folder = winpath::dir(cleanPath);
    if (auto made = files.createDirectories(folder); !made)
        return fail(errorf("create operation journal directory: %w", made.error()));

    auto temp = createTempFile(folder);
    if (!temp) return fail(errorf("create operation journal temp file: %w", temp.error()));
    // From here on the temporary file goes whenever the journal is not replaced by it.
    auto failRemovingTemp = [&](Error err) -> Status {
        (void)files.remove(temp->path);
        return fail(std::move(err));
    };
    if (auto written = temp->file->write(asBytes(bytes)); !written) {
        (void)temp->file->close();
        return failRemovingTemp(errorf("write operation journal temp file: %w", written.error()));
    }
    if (auto flushed = temp->file->flush(); !flushed) {
        (void)temp->file->close();
        return failRemovingTemp(errorf("flush operation journal temp file: %w", flushed.error()));
    }
    if (auto closed = temp->file->close(); !closed)
        return failRemovingTemp(errorf("close operation journal temp file: %w", closed.error()));
    temp->file.reset();

    // A damaged journal never becomes the backup: the last valid one stays there.
    if (std::optional<std::string> current = validCurrentJournal(cleanPath, knownValid)) {
        if (auto backup = writeBackupFile(std::string(cleanPath) + ".bak", *current); !backup)
            return failRemovingTemp(errorf("write operation journal backup: %w", backup.error()));
    }
    if (auto replaced = operationJournalReplaceFile(temp->path, cleanPath); !replaced)
        return failRemovingTemp(errorf("replace operation journal: %w", replaced.error()));
    // The rename, and the backup's creation before it, are only durable
    // once the volume is flushed.
    if (auto flushed = files.flushVolume(cleanPath); !flushed && !flushed.error().is(platform::errNotSupported()))
        return fail(errorf("flush operation journal volume: %w", flushed.error()));
    return ok();
}

Status writeOperationJournalFile(std::string_view path, const OperationJournal& journal) {
    const std::string_view trimmed = trimSpace(path);
    if (trimmed.empty()) return fail(Error::make("operation journal path is empty"));
    std::string bytes = toJson(journal, JsonStyle::Indented);
    bytes += '\n';
    return writeOperationJournalBytes(winpath::clean(trimmed), bytes, {});
}

Status operationJournalReplaceFile(std::string_view sourcePath, std::string_view targetPath) {
    return platform::platform().files().renameReplace(sourcePath, targetPath);
}

Result<OperationJournal> validateOperationJournalFilePayload(std::string_view bytes) {
    const JsonValue value = TRY(JsonValue::parse(bytes));
    OperationJournal journal = TRY(OperationJournal::readJson(value));
    TRY(validateOperationJournalChecksum(journal));
    return journal;
}

Status validateOperationJournalChecksum(const OperationJournal& journal) {
    if (trimSpace(journal.Checksum).empty()) return fail(Error::make("checksum is empty"));
    const std::string want = TRY(operationJournalChecksum(journal));
    if (want != journal.Checksum) return fail(Error::make("checksum mismatch"));
    return ok();
}

}  // namespace orlix::service
