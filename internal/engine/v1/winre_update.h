// Keeping the installed Windows' recovery environment registered where its
// partition now is, after a move (winre_location.h says what the file holds
// and how it is rewritten).
//
// Portable: the Windows partition is found through the storage queries and
// the file is read and written through the platform's file system. Runs on
// the task worker.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace orlix::engine {

// After a partition of the disk whose GPT GUID is `diskGuid` moved from
// `oldOffset` to `newOffset`: finds the Windows partition (QueryBootPartition:
// inside WinPE the offline Windows), and rewrites every element of its
// Windows\System32\Recovery\ReAgent.xml that names the partition.
//
// The new file is written beside the old one, flushed, renamed over it and
// its volume flushed, so a power loss leaves one whole file or the other and
// a success is durable. The file's attributes (often hidden and system, maybe
// read-only) are kept. Running it again after a success changes nothing: the
// file then names the new offset.
//
// Returns what it did ("C:\...\ReAgent.xml: WinreLocation offset 1048576 ->
// 2097152"), or why nothing needed doing: no installed Windows, no file, or no
// element names the partition. Errors (the file is then as it was, except
// after a failed volume flush, which the text says): the Windows partition
// could not be found for another reason (a query failed, two installed
// Windows), it has no path, the file cannot be read or replaced, or it is not
// text this can read (empty, undecodable, not well-formed), which is left
// alone.
//
// With Preview nothing is written: the answer says what a move to
// `newOffset` would change, in the same words.
enum class WinreUpdateMode { Write, Preview };
[[nodiscard]] Result<std::string> UpdateWinreLocationAfterMove(std::string_view diskGuid, uint64_t oldOffset,
                                                               uint64_t newOffset,
                                                               WinreUpdateMode mode = WinreUpdateMode::Write);

}  // namespace orlix::engine
