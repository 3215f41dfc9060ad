#include "internal/service/run/move_winre_step.h"

#include "internal/base/format.h"
#include "internal/engine/v1/winre_update.h"

namespace orlix::service {

namespace {

const OperationJournalStep* recordedStep(const OperationJournal& record, const models::SystemExpandPlanStep& step) {
    for (const OperationJournalStep& s : record.Steps)
        if (s.Index == step.Index && s.Type == step.Type) return &s;
    return nullptr;
}

// The step's last WinRE checkpoint, either name; null when there is none.
const OperationJournalCheckpoint* lastWinreCheckpoint(const OperationJournal* record,
                                                      const models::SystemExpandPlanStep& step) {
    const OperationJournalStep* s = record ? recordedStep(*record, step) : nullptr;
    if (s == nullptr) return nullptr;
    const OperationJournalCheckpoint* last = nullptr;
    for (const OperationJournalCheckpoint& cp : s->Checkpoints)
        if (cp.Name == checkpointWinreUpdated || cp.Name == checkpointWinreUpdateFailed) last = &cp;
    return last;
}

bool winreUpdateOnRecord(const OperationJournal* record, const models::SystemExpandPlanStep& step) {
    const OperationJournalStep* s = record ? recordedStep(*record, step) : nullptr;
    if (s == nullptr) return false;
    for (const OperationJournalCheckpoint& cp : s->Checkpoints)
        if (cp.Name == checkpointWinreUpdated) return true;
    return false;
}

}  // namespace

void recallWinreOutcome(models::SystemExpandPlanStep& step, const OperationJournal& record) {
    const OperationJournalCheckpoint* cp = lastWinreCheckpoint(&record, step);
    if (cp == nullptr || cp->Message.empty()) return;
    (cp->Name == checkpointWinreUpdated ? step.Notes : step.Warnings).push_back(cp->Message);
}

void followWinreAfterMove(models::SystemExpandPlanStep& step, const engine::MovePartitionRequest& request,
                          const engine::MovePartitionResult& moved, const OperationJournal* record) {
    if (winreUpdateOnRecord(record, step)) {
        recallWinreOutcome(step, *record);
        return;
    }
    engine::MovePartitionCheckpoint cp;
    cp.FinalOffset = moved.FinalOffset;
    cp.Direction = moved.Direction;
    auto updated =
        engine::UpdateWinreLocationAfterMove(request.Partition.Disk.ID, request.Partition.Offset, moved.FinalOffset);
    if (updated) {
        cp.Name = std::string(checkpointWinreUpdated);
        cp.Message = std::move(*updated);
        step.Notes.push_back(cp.Message);
    } else {
        cp.Name = std::string(checkpointWinreUpdateFailed);
        cp.Message = format("WinRE registration not updated after the move: %s", updated.error().text());
        step.Warnings.push_back(cp.Message);
    }
    (void)engine::emitMoveCheckpoint(request.Checkpoint, request.CheckpointWarning, cp,
                                     engine::CheckpointFailure::WarningOnly);
}

}  // namespace orlix::service
