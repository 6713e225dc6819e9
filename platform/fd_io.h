#pragma once
// Whole transfers on file descriptors: short transfers and EINTR are retried.
#include <cstddef>
#include <cstdint>

namespace platform {

// True only when every byte was written.
bool writeAll(int fd, const void* data, size_t length);
// True only when every byte was read; a read past the end is a failure.
bool preadAll(int fd, void* data, size_t length, uint64_t offset);
bool pwriteAll(int fd, const void* data, size_t length, uint64_t offset);

}  // namespace platform
