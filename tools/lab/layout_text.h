// The lab's disks as people read them: one block per disk with its
// partitions and free extents in offset order. Shared by `show` and the
// before/after layouts of `plan`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/lab/storage_view.h"

namespace orlix::labtool {

std::string typeText(std::string_view type);
// "16 MiB", or "1.50 MiB" when not whole.
std::string mib(uint64_t bytes);
std::vector<std::string> flagNames(const lab::PartitionView& p);
std::string copyState(const lab::GptCopy& c);

// Partitions and free extents merged in offset order.
struct Extent {
    const lab::PartitionView* partition = nullptr;
    uint64_t offset = 0;
    uint64_t size = 0;
};
std::vector<Extent> extents(const lab::DiskView& d);

// The text `orlix-lab show` prints for one disk, lines ending in '\n'.
std::string diskLayoutText(const lab::DiskView& d);

}  // namespace orlix::labtool
