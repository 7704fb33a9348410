/* DX card (two serial channels and four contact closures over the fibre):
   what its status and settings pages show and how each value is decoded.
   A DX card has one page, 0x46 + (c-1) (far end +0x20): status below 0x80,
   its 100 settings bytes at 0x80-0xE3, the settings lock at 0x06. 16- and
   32-bit values low byte first. Loaded after card-common.js; Node loads it
   for tests. */

"use strict";

(function () {
    const common = (typeof module !== "undefined" && module.exports) ? require("./card-common.js") :
        { formatCount: formatCount, bitSet: bitSet, maskFrom: maskFrom, CARD_DEFS: CARD_DEFS };
    const { formatCount: fmt, bitSet: bit, maskFrom: mask, CARD_DEFS: defs } = common;

    const DX_INTERFACES = [[0, "RS-232"], [1, "RS-422"], [2, "RS-485 two-wire"], [3, "RS-485 four-wire"]];
    const DX_BAUDS = [1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200];
    const DX_PARITY = ["N", "O", "E"];
    const SERIAL = [{ n: 1, base: 0x80 }, { n: 2, base: 0x88 }];
    const CONTACTS = [1, 2, 3, 4];

    // Format byte: bit 0 eight data bits (else seven), bits 3-2 parity
    // (0 none, 1 odd, 2 even), bit 4 two stop bits. 0x01 -> "8N1".
    function formatFrame(v) {
        return ((v & 0x01) ? "8" : "7") + (DX_PARITY[(v >> 2) & 0x03] || "?") + ((v & 0x10) ? "2" : "1");
    }
    function interfaceName(v) {
        const m = DX_INTERFACES.find((o) => o[0] === v);
        return m ? m[1] : "interface " + v;
    }
    // One line per serial channel: "RS-485 two-wire, 19200 8E1, 5 ms turnaround".
    function serialSummary(rd, base) {
        const iface = rd.set(base + 1);
        const baud = DX_BAUDS[rd.set(base + 2)];
        let text = interfaceName(iface) + ", " + (baud ? String(baud) : "rate " + rd.set(base + 2)) + " " + formatFrame(rd.set(base + 3));
        if (iface >= 2) text += ", " + rd.set16(base + 4) + " ms turnaround";
        return text;
    }

    // ---- DX status page: one row per displayed value ----
    //  id              register(s)                decoding
    //  dx_sern         0x0A bit n-1,              "Disabled" (settings base+0 bit 0 clear), else
    //                  0x80/0x88 bit 0            "Passing data" (good) or "Not passing data: far
    //                                             channel off or missing" (error)
    //  dx_sern_cfg     0x81-0x85 / 0x89-0x8D      interface, rate, frame, RS-485 turnaround
    //  dx_sern_chars   0x14-0x17 / 0x18-0x1B      characters received on the channel (32 bits)
    //  dx_inn          0x0B bit n-1               contact input n: "Closed" / "Open"
    //  dx_outn         0x0C bit n-1               relay output n (follows the far inputs):
    //                                             "Energised" / "Released"
    //  dx_errors       0x10-0x13 (32 bits)        framing and parity errors; >0 partial
    const serialRows = [];
    SERIAL.forEach((c) => {
        serialRows.push({ id: "dx_ser" + c.n, label: "Serial " + c.n, page: "status",
            decode: (rd) => {
                if (!bit(rd.set(c.base), 0)) return { text: "Disabled", state: "off" };
                return bit(rd.st(0x0A), c.n - 1) ? { text: "Passing data", state: "good" } :
                    { text: "Not passing data", state: "error", tooltip: "The far channel is off or no DX card is there" };
            } });
        serialRows.push({ id: "dx_ser" + c.n + "_cfg", label: "Serial " + c.n + " set-up", page: "status",
            decode: (rd) => ({ text: serialSummary(rd, c.base) }) });
        serialRows.push({ id: "dx_ser" + c.n + "_chars", label: "Serial " + c.n + " characters received", page: "status",
            decode: (rd) => ({ text: fmt(rd.st32(0x10 + 4 * c.n)) }) });
    });
    const contactRows = [];
    CONTACTS.forEach((n) => {
        contactRows.push({ id: "dx_in" + n, label: "Input " + n, page: "status",
            decode: (rd) => (bit(rd.st(0x0B), n - 1) ? { text: "Closed", state: "good" } : { text: "Open", state: "off" }) });
    });
    CONTACTS.forEach((n) => {
        contactRows.push({ id: "dx_out" + n, label: "Output " + n, page: "status",
            decode: (rd) => (bit(rd.st(0x0C), n - 1) ? { text: "Energised", state: "good" } : { text: "Released", state: "off" }) });
    });
    const statusGroups = [
        { title: "Serial channels", rows: serialRows.concat([
            { id: "dx_errors", label: "Framing and parity errors", page: "status",
              decode: (rd) => { const v = rd.st32(0x10); return { text: fmt(v), state: v ? "partial" : "good" }; } },
        ]) },
        { title: "Contacts", rows: contactRows },
    ];

    // ---- DX settings page: one input per setting (serial block base 0x80
    //      for channel 1, 0x88 for channel 2) ----
    //  id                 register          input          write
    //  dx_sern_enable     base+0 bit 0      check box      single write
    //  dx_sern_interface  base+1            select         single write (DX_INTERFACES)
    //  dx_sern_baud       base+2            select         single write, index into DX_BAUDS
    //  dx_sern_data       base+3 bit 0      select 7/8     format byte and turnaround written
    //  dx_sern_parity     base+3 bits 3-2   select N/O/E   together: block write of 3 bytes
    //  dx_sern_stop       base+3 bit 4      select 1/2     (format, turnaround low, high)
    //  dx_sern_turnaround base+4-base+5     0-1000 ms
    //  dx_invn            0x90 bit n-1      check box      single write of the mask 0x90
    //  dx_failn           0x91 bit n-1      check box      single write of the mask 0x91
    //                                                      (relay state while the link is down)
    //  dx_debounce        0x92              1-255 ms       single write
    const serialFields = [];
    SERIAL.forEach((c) => {
        const p = "dx_ser" + c.n + "_";
        const frameIds = [p + "data", p + "parity", p + "stop", p + "turnaround"];
        const frameWrite = (v, all) => {
            const format = (all[p + "data"] === "8" ? 0x01 : 0) | (Number(all[p + "parity"]) << 2) |
                (all[p + "stop"] === "2" ? 0x10 : 0);
            const t = Number(all[p + "turnaround"]);
            return [{ reg: c.base + 3, bytes: [format, t & 0xFF, t >> 8] }];
        };
        serialFields.push(
            { id: p + "enable", label: "Serial " + c.n + " enabled", kind: "check",
              read: (rd) => (bit(rd.set(c.base), 0) ? "1" : "0"),
              write: (v) => [{ reg: c.base, bytes: [v === "1" ? 1 : 0] }] },
            { id: p + "interface", label: "Serial " + c.n + " interface", kind: "select", options: DX_INTERFACES,
              read: (rd) => String(rd.set(c.base + 1)), write: (v) => [{ reg: c.base + 1, bytes: [Number(v)] }] },
            { id: p + "baud", label: "Serial " + c.n + " rate", kind: "select",
              options: DX_BAUDS.map((b, i) => [i, b + " baud"]),
              read: (rd) => String(rd.set(c.base + 2)), write: (v) => [{ reg: c.base + 2, bytes: [Number(v)] }] },
            { id: p + "data", label: "Serial " + c.n + " data bits", kind: "select", options: [[7, "7"], [8, "8"]],
              companions: frameIds, read: (rd) => ((rd.set(c.base + 3) & 0x01) ? "8" : "7"), write: frameWrite },
            { id: p + "parity", label: "Serial " + c.n + " parity", kind: "select",
              options: [[0, "None"], [1, "Odd"], [2, "Even"]], companions: frameIds,
              read: (rd) => String((rd.set(c.base + 3) >> 2) & 0x03), write: frameWrite },
            { id: p + "stop", label: "Serial " + c.n + " stop bits", kind: "select", options: [[1, "1"], [2, "2"]],
              companions: frameIds, read: (rd) => ((rd.set(c.base + 3) & 0x10) ? "2" : "1"), write: frameWrite },
            { id: p + "turnaround", label: "Serial " + c.n + " RS-485 turnaround", kind: "number", min: 0, max: 1000,
              unit: "ms", companions: frameIds, read: (rd) => String(rd.set16(c.base + 4)), write: frameWrite });
    });
    const invIds = CONTACTS.map((n) => "dx_inv" + n);
    const failIds = CONTACTS.map((n) => "dx_fail" + n);
    const contactFields = [];
    CONTACTS.forEach((n) => {
        contactFields.push({ id: "dx_inv" + n, label: "Invert input " + n, kind: "check",
            read: (rd) => (bit(rd.set(0x90), n - 1) ? "1" : "0"), write: (v, all) => [{ reg: 0x90, bytes: [mask(all, invIds)] }] });
    });
    CONTACTS.forEach((n) => {
        contactFields.push({ id: "dx_fail" + n, label: "Output " + n + " energised on link loss", kind: "check",
            read: (rd) => (bit(rd.set(0x91), n - 1) ? "1" : "0"), write: (v, all) => [{ reg: 0x91, bytes: [mask(all, failIds)] }] });
    });
    contactFields.push({ id: "dx_debounce", label: "Input debounce", kind: "number", min: 1, max: 255, unit: "ms",
        read: (rd) => String(rd.set(0x92)), write: (v) => [{ reg: 0x92, bytes: [Number(v)] }] });

    const settingsGroups = [
        { title: "Serial channels", fields: serialFields },
        { title: "Contacts", fields: contactFields },
    ];

    defs.DX = { statusGroups: statusGroups, settingsGroups: settingsGroups, formatFrame: formatFrame };
})();
