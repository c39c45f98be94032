#pragma once
// Peak heap use of a stretch of code, by wrapping the C allocator (Qt's containers allocate
// through malloc, C++ new ends there too). Only one test source may include this header, and
// not in a sanitizer build, which brings its own allocator.
#include <QtGlobal>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define KORVU_HEAP_METER 1

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <malloc.h>

extern "C" {
void *__libc_malloc(size_t size);
void __libc_free(void *ptr);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *ptr, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
}

namespace HeapMeter {

inline std::atomic<qint64> live{0};
inline std::atomic<qint64> peak{0};

inline void added(void *p)
{
    if (!p)
        return;
    const qint64 now = live.fetch_add(qint64(malloc_usable_size(p))) + qint64(malloc_usable_size(p));
    qint64 seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
}

inline void removed(void *p)
{
    if (p)
        live.fetch_sub(qint64(malloc_usable_size(p)));
}

// Starts a measurement; returns the bytes in use now.
inline qint64 start()
{
    const qint64 now = live.load();
    peak.store(now);
    return now;
}

// Highest use since start() above the bytes in use then.
inline qint64 peakSince(qint64 base)
{
    return peak.load() - base;
}

} // namespace HeapMeter

extern "C" void *malloc(size_t size) noexcept
{
    void *p = __libc_malloc(size);
    HeapMeter::added(p);
    return p;
}

extern "C" void free(void *ptr) noexcept
{
    HeapMeter::removed(ptr);
    __libc_free(ptr);
}

extern "C" void *calloc(size_t count, size_t size) noexcept
{
    void *p = __libc_calloc(count, size);
    HeapMeter::added(p);
    return p;
}

extern "C" void *realloc(void *ptr, size_t size) noexcept
{
    const qint64 old = ptr ? qint64(malloc_usable_size(ptr)) : 0;
    void *p = __libc_realloc(ptr, size);
    if (p || size == 0) {
        HeapMeter::live.fetch_sub(old);
        HeapMeter::added(p);
    }
    return p;
}

extern "C" void *memalign(size_t alignment, size_t size) noexcept
{
    void *p = __libc_memalign(alignment, size);
    HeapMeter::added(p);
    return p;
}

extern "C" void *aligned_alloc(size_t alignment, size_t size) noexcept
{
    return memalign(alignment, size);
}

extern "C" int posix_memalign(void **out, size_t alignment, size_t size) noexcept
{
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void *p = memalign(alignment, size);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

#endif
