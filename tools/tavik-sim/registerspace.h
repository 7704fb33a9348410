#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string_view>
#include <vector>

namespace sim {

// The register pages a board answers for: 128 pages of 256 one-byte
// registers, addressed by the page and register fields of the serial
// commands. Every register also records whether a write over the serial
// line may change it; the board's own logic (status bits, counters) and
// the runtime control channel change read-only registers with set().
class RegisterSpace {
public:
    static constexpr int PageCount = 0x80;
    static constexpr int PageSize = 0x100;
    using Page = std::array<std::uint8_t, PageSize>;

    [[nodiscard]] static bool validPage(int page) { return page >= 0 && page < PageCount; }
    [[nodiscard]] static bool validRange(int page, int first, int count);

    const Page& page(int page) const { return pages_.at(page); }
    std::uint8_t get(int page, int reg) const { return pages_.at(page).at(reg); }
    std::uint16_t getLe16(int page, int reg) const;
    std::uint16_t getBe16(int page, int reg) const;
    std::uint32_t getLe32(int page, int reg) const;

    void set(int page, int reg, std::uint8_t value) { pages_.at(page).at(reg) = value; }
    void setBytes(int page, int reg, const std::vector<std::uint8_t>& bytes);
    void setLe16(int page, int reg, std::uint16_t value);
    void setLe32(int page, int reg, std::uint32_t value);
    void setBe16(int page, int reg, std::uint16_t value);
    // ASCII text in a fixed-width field, padded with blanks (the padding
    // that SFP and EEPROM identification fields use).
    void setText(int page, int reg, std::string_view text, int width);
    void setPage(int page, const Page& content) { pages_.at(page) = content; }
    void clearPage(int page);

    void setWritable(int page, int first, int count, bool writable = true);
    [[nodiscard]] bool writable(int page, int first, int count) const;

private:
    std::array<Page, PageCount> pages_{};
    std::array<std::bitset<PageSize>, PageCount> writable_{};
};

}  // namespace sim
