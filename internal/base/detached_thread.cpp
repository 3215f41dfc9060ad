#include "internal/base/detached_thread.h"

#include <memory>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <thread>
#endif

namespace orlix {

#ifdef _WIN32

namespace {

unsigned __stdcall runDetached(void* arg) {
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(arg));
    (*work)();
    return 0;
}

}  // namespace

bool startDetachedThread(std::function<void()> work) {
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    // _beginthreadex, not CreateThread: the thread uses the C runtime.
    const uintptr_t handle = _beginthreadex(nullptr, 0, runDetached, owned.get(), 0, nullptr);
    if (handle == 0) return false;
    owned.release();  // the thread owns it now
    // Closing the handle does not touch the thread; it only lets the system
    // free the thread's record once it ends.
    CloseHandle(reinterpret_cast<HANDLE>(handle));
    return true;
}

#else

bool startDetachedThread(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

#endif

}  // namespace orlix
