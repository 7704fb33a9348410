/*
 * Builds the 517-QLM pair's register image and answers its commands. The constructor lays out each
 * end's identification, card status, configuration and FPGA pages with buildEnd, local at offset 0
 * and remote at RemoteOffset. It then lets the FibreLink install the SFP pages and link bits on
 * top of that. setLinkUp keeps the base board and the link in step. executeOwn handles the start
 * command and the mf00 read and write, which share one field parser and pass page, start register
 * and count to the base board's read and write; any other command gets no reply here.
 */
#include "board517qlm.h"

namespace sim {

namespace {

// The SFP A0/A2 and FPGA status pages of one end, shifted by offset, so RemoteOffset (0x20) gives
// pages 0x58, 0x59 and 0x62.
FibreLink::End linkEnd(int offset, SfpProfile profile) {
    return {Board517Qlm::PageSfpA0 + offset, Board517Qlm::PageSfpA2 + offset,
            Board517Qlm::PageFpgaStatus + offset, std::move(profile)};
}

// The remote module differs from the default profile only in serial number, temperature and
// optical powers.
SfpProfile remoteSfp() {
    SfpProfile profile;
    profile.serialNumber = "SO25010102";
    profile.temperatureC = 33.1;
    profile.txPowerDbm = -3.2;
    profile.rxPowerDbm = -4.6;
    return profile;
}

}  // namespace

// install runs after both buildEnd calls, so the SFP pages and link status byte are written into
// an already built register space.
Board517Qlm::Board517Qlm() : link_(linkEnd(0, SfpProfile{}), linkEnd(RemoteOffset, remoteSfp())) {
    buildEnd(0);
    buildEnd(RemoteOffset);
    link_.install(registers());
}

// link_ rewrites the SFP live values and the link status bits of both ends; the base call alone
// would leave the registers unchanged.
void Board517Qlm::setLinkUp(bool up) {
    Board::setLinkUp(up);
    link_.setUp(registers(), up);
}

// Far pages are the remote copies: 0x28 up to but not including the local SFP A0 page 0x38, and
// everything from 0x58 (remote SFP A0) on. For example 0x30 (remote card status) is far, 0x40
// (local configuration) is not, and 0x62 is.
bool Board517Qlm::farPage(int page) const {
    return (page >= PageIdentification + RemoteOffset && page < PageSfpA0) || page >= 0x58;
}

std::optional<Reply> Board517Qlm::executeOwn(const CommandLine& command) {
    // The start command is compared against the whole trimmed line, not the verb, because it
    // carries arguments.
    if (command.text() == StartCommand) return Reply::success(identification());
    if (command.verb() == "mf00r") return mf00Read(command);
    if (command.verb() == "mf00w") return mf00Write(command);
    return std::nullopt;
}

std::string Board517Qlm::identification() const {
    return "517-QLM FPGA 31";
}

// The fields mf00r and mf00w share: "00 00 PP SS CCC". The two leading
// fields select the unit's own register bus; no other bus exists here.
std::optional<Board517Qlm::Mf00Fields> Board517Qlm::mf00Fields(const CommandLine& command,
                                                               std::size_t arguments) {
    // A read must have exactly five fields and a write six; the count takes up to three hex
    // digits, so it is at most 0xFFF.
    if (command.argumentCount() != arguments) return std::nullopt;
    const auto bus = command.hexArgument(0, 2);
    const auto device = command.hexArgument(1, 2);
    const auto page = command.hexArgument(2, 2);
    const auto start = command.hexArgument(3, 2);
    const auto count = command.hexArgument(4, 3);
    if (!bus || !device || !page || !start || !count || *bus != 0 || *device != 0)
        return std::nullopt;
    return Mf00Fields{static_cast<int>(*page), static_cast<int>(*start), static_cast<int>(*count)};
}

// mf00r 00 00 PP SS CCC
Reply Board517Qlm::mf00Read(const CommandLine& command) const {
    const auto f = mf00Fields(command, 5);
    return f ? read(f->page, f->start, f->count) : Reply::failed();
}

// mf00w 00 00 PP SS CCC b1,b2,...,bn.: CCC bytes from register SS on, as
// the block write "x" takes them; refused whole like every write.
Reply Board517Qlm::mf00Write(const CommandLine& command) {
    const auto f = mf00Fields(command, 6);
    if (!f) return Reply::failed();
    const auto bytes = CommandLine::parseByteList(command.argument(5));
    // The byte list must hold exactly count bytes; a shorter or longer list fails before anything
    // is written.
    if (!bytes || bytes->size() != static_cast<std::size_t>(f->count)) return Reply::failed();
    return write(f->page, f->start, *bytes);
}

void Board517Qlm::buildEnd(int offset) {
    RegisterSpace& r = registers();
    const bool remote = offset != 0;

    // Every page here is the local number plus offset, so the remote identification page lands at
    // 0x28.
    const int id = PageIdentification + offset;
    r.setText(id, 0x00, "517-QLM", 16);
    r.setText(id, 0x10, remote ? "QLM25020008" : "QLM25020007", 16);
    r.set(id, 0x20, 0x14);  // firmware version 1.4
    r.set(id, 0x21, 0x02);  // hardware revision

    // Slot 1: serial, serial, Ethernet, empty; slot 2: Ethernet, empty...
    const int parts[8] = {PartSerial, PartSerial, PartEthernet, 0, PartEthernet, 0, 0, 0};
    // Entry i maps to card-status page 0x10 + i plus offset; an entry of 0 leaves that page
    // unwritten, as for entries 3, 5, 6 and 7.
    for (int i = 0; i < 8; ++i) {
        if (parts[i] == 0) continue;
        const int page = PageCardStatus + offset + i;
        r.set(page, 0x00, 0x01);
        r.set(page, 0x01, static_cast<std::uint8_t>(parts[i]));
        r.set(page, 0x02, 0x04);  // channels
        r.set(page, 0x03, 0x0F);  // channels up
    }

    const int config = PageConfig + offset;
    r.set(config, 0x00, 0x01);
    r.set(config, 0x01, remote ? 0x01 : 0x00);
    // The whole configuration page is made writable, as is the FPGA control page below; the other
    // pages built here are not marked writable.
    r.setWritable(config, 0x00, RegisterSpace::PageSize);

    const int status = PageFpgaStatus + offset;
    r.set(status, 0x00, 0x5B);
    r.set(status, 0x02, FpgaRevision);

    const int control = PageFpgaControl + offset;
    r.set(control, 0x01, 0x01);
    r.setWritable(control, 0x00, RegisterSpace::PageSize);
}

}  // namespace sim
