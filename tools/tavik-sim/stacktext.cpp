/*
 * Parses and queries the 16-digit stack text. parse checks the length, the digit range and which
 * card kinds each slot accepts, and only then builds a StackText. Because the constructor is
 * private, every instance holds a validated text.
 */
#include "stacktext.h"

#include <stdexcept>

namespace sim {

StackText::StackText(std::string text) : text_(std::move(text)) {}

std::optional<StackText> StackText::parse(std::string_view text, std::string* error) {
    auto fail = [error](std::string reason) -> std::optional<StackText> {
        if (error) *error = std::move(reason);
        return std::nullopt;
    };
    if (text.size() != Positions)
        return fail("the stack text must have 16 digits, not " + std::to_string(text.size()));
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Positions 4-7 and 12-15, counting from 0, are low-speed: i = 5 gives (5/4)%2 = 1 and is
        // named near LS2.
        const bool lowSpeed = (i / CardsPerSlot) % 2 == 1;
        const std::string where = std::string(i < 8 ? "near " : "far ") + (lowSpeed ? "LS" : "MS") +
                                  std::to_string(i % CardsPerSlot + 1);
        if (c < '0' || c > '3')
            return fail("position " + std::to_string(i + 1) + " (" + where + ") holds '" +
                        std::string(1, c) + "'; use 0 none, 1 EX, 2 VDX, 3 DX");
        if (lowSpeed && (c == '1' || c == '2'))
            return fail(where + ": EX and VDX cards fit only the medium-speed slot");
        if (!lowSpeed && c == '3') return fail(where + ": DX cards fit only the low-speed slot");
    }
    return StackText(std::string(text));
}

StackText::Card StackText::card(Side side, Slot slot, int cardNumber) const {
    if (cardNumber < 1 || cardNumber > CardsPerSlot) throw std::out_of_range("card number");
    // Same layout as parse: far side, low-speed card 2 gives 8 + 4 + 1 = 13.
    const int index =
        static_cast<int>(side) * 8 + (slot == Slot::LowSpeed ? 4 : 0) + cardNumber - 1;
    return static_cast<Card>(text_[static_cast<std::size_t>(index)] - '0');
}

int StackText::partCode(Card card) {
    switch (card) {
        case Card::EX:
            return 0x16;
        case Card::VDX:
            return 0x17;
        case Card::DX:
            return 0x18;
        case Card::None:
            break;
    }
    // Card::None, and any value outside the enum, gives 0.
    return 0;
}

}  // namespace sim
