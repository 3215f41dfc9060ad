// The mark of a move in flight. A move that overwrites its own source leaves
// the partition half old and half new if it stops before its GPT commit:
// that is a state of the disk, which every later run must see whatever its
// task and result path. So while a plan runs a move, every journal write also
// goes to "<volume>\Orlix\operation_journal.json" on a volume that no move
// or delete of the plan touches (the EFI system partition, usually), and any
// run looks there on every volume before it plans. The journal at its usual
// path stays the record the client reads; the mark goes once the move's
// commit is durable and the journal itself holds the record again.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/models/response/system_expand_plan.h"

namespace orlix::service {

// Where the run of `plan` keeps its mark, or nothing for a plan without a
// move or when no volume qualifies. Volumes no step touches come first, then
// volumes that are only resized; the journal's own volume never (it may be
// the one that moves), nor a volume without a volume GUID path (its letter
// may change). The plan's disk is searched first. Query errors count as no
// volume.
std::optional<std::string> chooseOperationJournalMirror(const models::SystemExpandPlan& plan,
                                                        std::string_view journalPath);

// Whether the journal at `journalPath` can stand as its own mark: it lies at
// a mark's place on a volume that no move or delete of the plan touches,
// where any later run looks. A plan for which neither this nor
// chooseOperationJournalMirror gives a mark must not move anything.
bool operationJournalIsItsOwnMark(const models::SystemExpandPlan& plan, std::string_view journalPath);

// The mark's place on every volume of every disk that has a volume GUID path
// and holds one (or its backup). The journal at `journalPath` is one of them
// when it lies at such a place; it is then named as `journalPath` names it.
std::vector<std::string> findOperationJournalMirrors(std::string_view journalPath = {});

// Whether `path` lies on the volume of the partition `partitionGUID`
// (known to WinPE as `driveLetter`, which may be empty). When that cannot be
// told (a path without a volume, a failed query) the answer is yes: a
// caller then keeps away from the partition.
bool pathOnPartitionVolume(std::string_view path, std::string_view partitionGUID, std::string_view driveLetter);

// Removes a journal file's backup and then the file (missing files are
// fine), each made durable by a flush of the volume before the next.
void removeOperationJournalFiles(std::string_view path);

}  // namespace orlix::service
