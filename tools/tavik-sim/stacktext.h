#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// Which expansion card sits in which position of a 507-KTE link, as the
// 16-character stack text writes it: one digit per position, the near
// (console) side's medium-speed cards 1-4, its low-speed cards 1-4, then
// the same eight positions of the far (remote) side. "0" none, "1" EX,
// "2" VDX, "3" DX. EX and VDX cards only fit the medium-speed slot and DX
// cards only the low-speed slot, so any other digit there is refused.
class StackText {
public:
    enum class Card { None, EX, VDX, DX };
    enum class Side { Near = 0, Far = 1 };
    enum class Slot { MediumSpeed = 1, LowSpeed = 2 };

    static constexpr int Positions = 16;
    static constexpr int CardsPerSlot = 4;
    static constexpr const char* Default = "1200330012003300";

    // nullopt and a reason in error when the text is not a valid stack.
    static std::optional<StackText> parse(std::string_view text, std::string* error = nullptr);

    Card card(Side side, Slot slot, int cardNumber) const;
    const std::string& text() const { return text_; }

    // The identification value a card reports in register 0x01 of its
    // status page; 0 for no card.
    static int partCode(Card card);

private:
    explicit StackText(std::string text);
    std::string text_;
};

}  // namespace sim
