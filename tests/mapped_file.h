// A host file's bytes mapped into memory: checking or damaging a disk image
// must not copy all of it into memory and back first. A writable mapping is
// shared, so its edits are the file's.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

class MappedFile {
public:
    enum class Access { Read, ReadWrite };

    // Empty when the file cannot be opened or mapped (or is empty).
    explicit MappedFile(const std::filesystem::path& p, Access access = Access::Read) {
        const bool write = access == Access::ReadWrite;
        const int fd = ::open(p.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_size > 0) {
            void* at = ::mmap(nullptr, static_cast<size_t>(st.st_size), write ? PROT_READ | PROT_WRITE : PROT_READ,
                              write ? MAP_SHARED : MAP_PRIVATE, fd, 0);
            if (at != MAP_FAILED) {
                data_ = static_cast<char*>(at);
                size_ = static_cast<size_t>(st.st_size);
            }
        }
        ::close(fd);
    }
    ~MappedFile() {
        if (data_ != nullptr) ::munmap(data_, size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view bytes() const { return {data_ == nullptr ? "" : data_, size_}; }
    // Only for a ReadWrite mapping.
    std::span<std::byte> writable() { return {reinterpret_cast<std::byte*>(data_), size_}; }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
};
