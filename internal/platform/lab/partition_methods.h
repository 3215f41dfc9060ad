// The provider's MSFT_Partition methods on lab images. A method that runs
// answers a ReturnValue and an ExtendedStatus text (0 is success); an error
// means the call itself failed (the partition is gone, or a fault says so).
// Changes are written to both GPT copies, backup first, with fresh CRCs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/lab/lab_context.h"

namespace orlix::lab {

struct MethodResult {
    uint32_t returnValue = 0;
    std::string extendedStatus;
    std::optional<uint64_t> sizeMin;
    std::optional<uint64_t> sizeMax;
};

// Return codes of the provider.
inline constexpr uint32_t kReturnSuccess = 0;
inline constexpr uint32_t kReturnFailed = 4;
inline constexpr uint32_t kReturnInvalidParameter = 5;
inline constexpr uint32_t kReturnInUse = 6;
inline constexpr uint32_t kReturnSizeNotSupported = 4097;

Result<MethodResult> getSupportedSize(LabContext& ctx, const LabConfig& config, std::string_view partitionGuid);
Result<MethodResult> resizePartition(LabContext& ctx, const LabConfig& config, std::string_view partitionGuid,
                                     uint64_t size);
Result<MethodResult> deletePartition(LabContext& ctx, const LabConfig& config, std::string_view partitionGuid);

}  // namespace orlix::lab
