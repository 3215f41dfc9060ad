// A journal file read back before it becomes the .bak copy.
#include "fuzz/fuzz_target.h"
#include "internal/service/journal/operation_journal.h"
#include "internal/service/journal/operation_journal_file.h"

ORLIX_FUZZ_TARGET(journal) {
    auto journal = orlix::service::validateOperationJournalFilePayload(orlix::fuzz::asText(data));
    if (journal) (void)orlix::service::validateOperationJournalChecksum(*journal);
}
