#include "pagelocks.h"

namespace sim {

void PageLocks::protect(int page, PageLock lock, std::initializer_list<int> openRegisters) {
    Entry entry{lock, {}};
    for (int reg : openRegisters) entry.open.set(static_cast<std::size_t>(reg));
    // A lock register on its own page must stay writable, or it could never
    // be opened.
    if (lock.page == page) entry.open.set(static_cast<std::size_t>(lock.reg));
    pages_[page] = entry;
}

const PageLock* PageLocks::lockOf(int page) const {
    const auto it = pages_.find(page);
    return it == pages_.end() ? nullptr : &it->second.lock;
}

bool PageLocks::needsLock(int page, int first, int count) const {
    const auto it = pages_.find(page);
    if (it == pages_.end()) return false;
    for (int reg = first; reg < first + count && reg < RegisterSpace::PageSize; ++reg)
        if (!it->second.open.test(static_cast<std::size_t>(reg))) return true;
    return false;
}

}  // namespace sim
