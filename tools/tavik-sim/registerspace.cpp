/*
 * Keeps 128 pages of 256 byte registers next to one write-permission bit for each register, and
 * builds the multi-byte and text accessors on the single-byte get() and set(). Those bounds-check
 * through at() and throw std::out_of_range on a bad page or register. A multi-byte helper that
 * runs past register 255 therefore throws after storing the bytes that fit. Content and permission
 * are kept apart: setPage() leaves the bits alone, while clearPage() revokes them.
 */
#include "registerspace.h"

namespace sim {

bool RegisterSpace::validRange(int page, int first, int count) {
    // A zero count is valid, and first may then equal PageSize. First 250 with count 6 passes
    // because it ends at 256; count 7 fails.
    return validPage(page) && first >= 0 && count >= 0 && first + count <= PageSize;
}

std::uint16_t RegisterSpace::getLe16(int page, int reg) const {
    return static_cast<std::uint16_t>(get(page, reg) | get(page, reg + 1) << 8);
}

std::uint16_t RegisterSpace::getBe16(int page, int reg) const {
    return static_cast<std::uint16_t>(get(page, reg) << 8 | get(page, reg + 1));
}

// The low word comes first, so bytes 78 56 34 12 starting at reg read as 0x12345678.
std::uint32_t RegisterSpace::getLe32(int page, int reg) const {
    return static_cast<std::uint32_t>(getLe16(page, reg)) |
           static_cast<std::uint32_t>(getLe16(page, reg + 2)) << 16;
}

void RegisterSpace::setBytes(int page, int reg, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) set(page, reg + static_cast<int>(i), bytes[i]);
}

void RegisterSpace::setLe16(int page, int reg, std::uint16_t value) {
    set(page, reg, static_cast<std::uint8_t>(value));
    set(page, reg + 1, static_cast<std::uint8_t>(value >> 8));
}

void RegisterSpace::setLe32(int page, int reg, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) set(page, reg + i, static_cast<std::uint8_t>(value >> (8 * i)));
}

void RegisterSpace::setBe16(int page, int reg, std::uint16_t value) {
    set(page, reg, static_cast<std::uint8_t>(value >> 8));
    set(page, reg + 1, static_cast<std::uint8_t>(value));
}

// Text longer than width is cut off and shorter text is padded with blanks, so the whole field is
// overwritten every time.
void RegisterSpace::setText(int page, int reg, std::string_view text, int width) {
    for (int i = 0; i < width; ++i) {
        const auto index = static_cast<std::size_t>(i);
        set(page, reg + i, index < text.size() ? static_cast<std::uint8_t>(text[index]) : ' ');
    }
}

void RegisterSpace::clearPage(int page) {
    pages_.at(page).fill(0);
    // The page becomes read-only to serial writes until setWritable() marks it again.
    writable_.at(page).reset();
}

void RegisterSpace::setWritable(int page, int first, int count, bool writable) {
    for (int reg = first; reg < first + count; ++reg) writable_.at(page).set(reg, writable);
}

bool RegisterSpace::writable(int page, int first, int count) const {
    // A bad range answers false instead of throwing; an empty range on a valid page answers true.
    if (!validRange(page, first, count)) return false;
    for (int reg = first; reg < first + count; ++reg) {
        if (!writable_[page].test(reg)) return false;
    }
    return true;
}

}  // namespace sim
