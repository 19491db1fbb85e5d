#pragma once

// Memory for a large buffer that is filled from its start: the rows a sort holds, the rows a check hands
// from one thread to another, the tables a check fills. On Linux a buffer of 4 MB or more is mapped by
// itself and asks the system for 2 MB pages: touched a 4 KB page at a time, the tens of megabytes a
// million rows take cost about a seventh of a check's time in page faults (measured with perf on a
// virtual machine, where each fault also passes through the hypervisor: touching 100 MB took 240-330 ms
// in 4 KB pages there, 7-230 ms in 2 MB ones). Elsewhere, and for smaller buffers, it is ordinary
// memory, which the allocator gives again once freed: buffers from 1 MB mapped by themselves made an
// import 5-10 % slower.

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace chouhao {

template <class T> class LargeAllocator
{
public:
    using value_type = T;

    LargeAllocator() = default;
    template <class U> LargeAllocator(const LargeAllocator<U>& /*other*/) noexcept { }

    T* allocate(std::size_t n)
    {
        const std::size_t bytes = n * sizeof(T);
#ifdef __linux__
        if (bytes >= kLarge)
            return static_cast<T*>(mapped(bytes));
#endif
        return static_cast<T*>(::operator new(bytes));
    }

    void deallocate(T* p, std::size_t n) noexcept
    {
        const std::size_t bytes = n * sizeof(T);
#ifdef __linux__
        if (bytes >= kLarge) {
            munmap(p, rounded(bytes));
            return;
        }
#endif
        ::operator delete(p);
    }

    template <class U> bool operator==(const LargeAllocator<U>& /*other*/) const noexcept
    {
        return true;
    }

private:
    static constexpr std::size_t kHuge = std::size_t(2) << 20;
    static constexpr std::size_t kLarge = std::size_t(4) << 20;

    static std::size_t rounded(std::size_t bytes)
    {
        return (bytes + kHuge - 1) & ~(kHuge - 1);
    }

#ifdef __linux__
    // A mapping of its own, starting on a 2 MB boundary so that all of it can be held in large pages.
    static void* mapped(std::size_t bytes)
    {
        const std::size_t size = rounded(bytes);
        void* const taken = mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (taken == MAP_FAILED)
            throw std::bad_alloc();
        auto* const start = static_cast<char*>(taken);
        char* const aligned = start + (kHuge - reinterpret_cast<std::uintptr_t>(start) % kHuge) % kHuge;
        if (aligned > start)
            munmap(start, std::size_t(aligned - start));
        char* const end = start + size + kHuge;
        if (end > aligned + size)
            munmap(aligned + size, std::size_t(end - (aligned + size)));
        madvise(aligned, size, MADV_HUGEPAGE); // a hint: where refused, the pages are ordinary ones
        return aligned;
    }
#endif
};

// Bytes one after the other, in such memory.
using LargeString = std::basic_string<char, std::char_traits<char>, LargeAllocator<char>>;

} // namespace chouhao
