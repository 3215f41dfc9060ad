// The journal's second copy. A plan that moves the volume holding the journal
// locks that volume while its bytes move, and a locked volume takes no
// writes, so the record of that move is also kept on a volume no step of the
// plan touches: "<volume>\Orlix\operation_journal.json". The journal at its
// usual path stays the record the client reads; the copy exists only while a
// run needs it and is removed once the journal itself holds the whole record.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/models/response/system_expand_plan.h"

namespace orlix::service {

// Where the run of `plan` keeps its second copy, or nothing when no move step
// touches the journal's volume or no other volume exists. Volumes of the
// plan's disk come first. Query errors leave the run without a copy.
std::optional<std::string> chooseOperationJournalMirror(const models::SystemExpandPlan& plan,
                                                        std::string_view journalPath);

// Every second copy present on the volumes of all disks, leaving out the
// volume of the journal itself (which has a letter and a volume path).
std::vector<std::string> findOperationJournalMirrors(std::string_view journalPath);

// Removes a journal file with its backup (missing files are fine).
void removeOperationJournalFiles(std::string_view path);

}  // namespace orlix::service
