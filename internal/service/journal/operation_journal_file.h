// Writing and checking journal files: the durable replace described in
// operation_journal.h, and the checksum a file must pass to be trusted.
#pragma once

#include <string_view>

#include "internal/base/error.h"
#include "internal/service/journal/operation_journal.h"

namespace orlix::service {

// Steps 2 to 10 of writing a journal file: `cleanPath` is already cleaned
// and `bytes` is the file's content. `knownValid` holds bytes that are known
// to be a valid journal (the caller wrote them); when the current file holds
// exactly those, it is taken as valid without parsing it. Empty means unknown.
Status writeOperationJournalBytes(std::string_view cleanPath, std::string_view bytes, std::string_view knownValid);

// Parses and checks the checksum: "checksum is empty", "checksum mismatch",
// or the parse error.
Result<OperationJournal> validateOperationJournalFilePayload(std::string_view bytes);
Status validateOperationJournalChecksum(const OperationJournal& journal);

Status writeOperationJournalFile(std::string_view path, const OperationJournal& journal);
Status operationJournalReplaceFile(std::string_view sourcePath, std::string_view targetPath);

}  // namespace orlix::service
