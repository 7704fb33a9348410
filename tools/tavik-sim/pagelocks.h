#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <map>

#include "registerspace.h"

namespace sim {

// A register that opens a group of protected pages while it holds its code.
// Writing the code there unlocks, writing anything else (0x00 by convention)
// locks again; the lock state is nothing but that register's value, so a
// read of it shows the state and the control channel can set it directly.
struct PageLock {
    int page;
    int reg;
    std::uint8_t code;
};

// Which pages refuse serial writes while their lock is closed. Registers
// named open (statistics resets, the lock register itself) stay writable.
class PageLocks {
public:
    void protect(int page, PageLock lock, std::initializer_list<int> openRegisters = {});

    [[nodiscard]] bool isProtected(int page) const { return pages_.count(page) != 0; }
    // The lock a page is behind, or nullptr.
    [[nodiscard]] const PageLock* lockOf(int page) const;
    [[nodiscard]] static bool isOpen(const RegisterSpace& space, const PageLock& lock) {
        return space.get(lock.page, lock.reg) == lock.code;
    }
    // Whether writing count registers of page from first needs the lock:
    // true when any of them is protected and not open.
    [[nodiscard]] bool needsLock(int page, int first, int count) const;

private:
    struct Entry {
        PageLock lock;
        std::bitset<RegisterSpace::PageSize> open;
    };
    std::map<int, Entry> pages_;
};

}  // namespace sim
