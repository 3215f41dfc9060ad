// What a planned move will copy, asked of its volume before the run starts,
// so the progress of a plan with several moves weighs each by its real work.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orlix::engine {

// The bytes a used-only move of the partition `partitionGuid` (braces and
// case free) on disk `diskNumber` copies as its volume's file system tells
// now, or nullopt when it cannot tell (no such partition, no volume, a file
// system that cannot say, any error): the caller then counts every byte.
// Opens the volume for reading only; never locks or dismounts it.
std::optional<uint64_t> EstimateMoveCopyBytes(uint32_t diskNumber, std::string_view partitionGuid);

}  // namespace orlix::engine
