#include "internal/platform/system.h"

#include "internal/base/format.h"
#include "internal/platform/file_system.h"

namespace orlix::platform {

const Error& errAnotherInstance() {
    static const Error err = Error::make("another copy of the program is running on this machine");
    return err;
}

Result<std::unique_ptr<InstanceLock>> System::lockSingleInstance() {
    return fail(errorf("single instance lock: %w", errNotSupported()));
}

}  // namespace orlix::platform
