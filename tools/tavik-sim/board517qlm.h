#pragma once

#include "board.h"
#include "fibrelink.h"

namespace sim {

// The 517-QLM pair: a local and a remote unit joined by fibre, each with
// two slots of four serial or Ethernet cards. It answers its own start
// command, reads with "mf00r 00 00 PP SS CCC" and writes with
// "mf00w 00 00 PP SS CCC b1,b2,...,bn." (the read's fields, then the
// bytes as a block write gives them), as well as the shared commands. Its
// prompt tells success ("diag_mf00>") from failure ("Model517_DEM>").
//
// Pages (remote = local + 0x20): 0x08 identification, 0x10-0x17 card
// status (slot s card c at 0x10 + 4(s-1) + c-1; register 0x01 holds 0x21
// for a serial card, 0x22 for an Ethernet card), 0x38/0x39 SFP A0/A2,
// 0x40 configuration, 0x42 FPGA status (revision at 0x02, link bits at
// 0x06 as on the 507-KTE), 0x43 FPGA control.
class Board517Qlm : public Board {
public:
    static constexpr const char* StartCommand = "n 63 01 1986";
    static constexpr const char* SuccessPrompt = "diag_mf00>";
    static constexpr const char* FailurePrompt = "Model517_DEM>";

    static constexpr int PageIdentification = 0x08;
    static constexpr int PageCardStatus = 0x10;
    static constexpr int PageSfpA0 = 0x38;
    static constexpr int PageSfpA2 = 0x39;
    static constexpr int PageConfig = 0x40;
    static constexpr int PageFpgaStatus = 0x42;
    static constexpr int PageFpgaControl = 0x43;
    static constexpr int RemoteOffset = 0x20;
    static constexpr std::uint8_t FpgaRevision = 0x31;
    static constexpr int PartSerial = 0x21;
    static constexpr int PartEthernet = 0x22;

    Board517Qlm();

    std::string model() const override { return "517-QLM"; }
    std::string successPrompt() const override { return SuccessPrompt; }
    std::string failurePrompt() const override { return FailurePrompt; }
    void setLinkUp(bool up) override;

protected:
    std::optional<Reply> executeOwn(const CommandLine& command) override;
    std::string identification() const override;
    bool farPage(int page) const override;

private:
    struct Mf00Fields {
        int page;
        int start;
        int count;
    };
    static std::optional<Mf00Fields> mf00Fields(const CommandLine& command, std::size_t arguments);
    Reply mf00Read(const CommandLine& command) const;
    Reply mf00Write(const CommandLine& command);
    void buildEnd(int offset);

    FibreLink link_;
};

}  // namespace sim
