#include "internal/platform/file_system.h"

namespace orlix::platform {

const Error& errNotExist() {
    static const Error err = Error::make("file does not exist");
    return err;
}

const Error& errExist() {
    static const Error err = Error::make("file already exists");
    return err;
}

}  // namespace orlix::platform
