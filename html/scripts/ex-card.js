/* EX card (Ethernet extension over the fibre): what its status and settings
   pages show and how each value is decoded. Status page 0x4A + 2(c-1),
   settings page one above it (far end +0x20); 16- and 32-bit values low
   byte first. Loaded after card-common.js; Node loads it for tests. */

"use strict";

(function () {
    // Under Node the helpers come from the module; in a page they are the
    // globals card-common.js declared.
    const common = (typeof module !== "undefined" && module.exports) ? require("./card-common.js") :
        { formatCount: formatCount, bitSet: bitSet, CARD_DEFS: CARD_DEFS };
    const { formatCount: fmt, bitSet: bit, CARD_DEFS: defs } = common;

    // Speed mode (settings 0x01) and the negotiated speed (status 0x0B).
    const EX_SPEED_MODES = [[0, "Auto-negotiate"], [1, "10 Mb/s half duplex"], [2, "10 Mb/s full duplex"],
        [3, "100 Mb/s half duplex"], [4, "100 Mb/s full duplex"], [5, "1000 Mb/s full duplex"]];
    const EX_SPEEDS = ["10 Mb/s", "100 Mb/s", "1000 Mb/s", "unknown speed"];

    // ---- EX status page: one row per displayed value ----
    //  id                page      register(s)             decoding
    //  ex_port           both      status 0x0A bit 0,       "Up" / "Down"; "Disabled" when settings
    //                              settings 0x00 bit 0      0x00 bit 0 is clear
    //  ex_far_port       status    0x0A bit 1               the other end's port: "Up" / "Down"
    //  ex_speed          status    0x0B bits 1-0, bit 4     10/100/1000 Mb/s, full/half duplex;
    //                              (0x0A bit 0)             "No link" while the port is down
    //  ex_frames_in      status    0x14-0x17 (32 bits)      frames received from the copper port
    //  ex_frames_out     status    0x18-0x1B (32 bits)      frames sent to the copper port
    //  ex_dropped        status    0x1C-0x1F (32 bits)      frames dropped (buffer full); >0 partial
    //  ex_errors         status    0x10-0x13 (32 bits)      frames with CRC errors; >0 partial
    //  ex_mode           settings  0x01                     speed mode as set (EX_SPEED_MODES)
    //  ex_vlan           settings  0x08-0x09, 0x0A          "Untagged" or "VLAN n, priority p"
    const statusGroups = [
        { title: "Ethernet port", rows: [
            { id: "ex_port", label: "Copper port", page: "both",
              decode: (rd) => {
                  if (!bit(rd.set(0x00), 0)) return { text: "Disabled", state: "off", tooltip: "Port disabled in the settings" };
                  const up = bit(rd.st(0x0A), 0);
                  return { text: up ? "Up" : "Down", state: up ? "good" : "error" };
              } },
            { id: "ex_far_port", label: "Far end port", page: "status",
              decode: (rd) => {
                  const up = bit(rd.st(0x0A), 1);
                  return { text: up ? "Up" : "Down", state: up ? "good" : "error",
                           tooltip: "The port of the card at the same position on the other end" };
              } },
            { id: "ex_speed", label: "Link speed", page: "status",
              decode: (rd) => {
                  if (!bit(rd.st(0x0A), 0)) return { text: "No link" };
                  const v = rd.st(0x0B);
                  return { text: EX_SPEEDS[v & 0x03] + ", " + (bit(v, 4) ? "full" : "half") + " duplex" };
              } },
            { id: "ex_mode", label: "Speed setting", page: "settings",
              decode: (rd) => {
                  const m = EX_SPEED_MODES.find((o) => o[0] === rd.set(0x01));
                  return { text: m ? m[1] : "Unknown mode " + rd.set(0x01) };
              } },
            { id: "ex_vlan", label: "VLAN", page: "settings",
              decode: (rd) => {
                  const id = rd.set16(0x08);
                  return { text: id === 0 ? "Untagged" : "VLAN " + id + ", priority " + (rd.set(0x0A) & 0x07) };
              } },
        ] },
        { title: "Traffic since the last reset", rows: [
            { id: "ex_frames_in", label: "Frames received", page: "status",
              decode: (rd) => ({ text: fmt(rd.st32(0x14)) }) },
            { id: "ex_frames_out", label: "Frames sent", page: "status",
              decode: (rd) => ({ text: fmt(rd.st32(0x18)) }) },
            { id: "ex_dropped", label: "Frames dropped", page: "status",
              decode: (rd) => { const n = rd.st32(0x1C); return { text: fmt(n), state: n ? "partial" : "good" }; } },
            { id: "ex_errors", label: "CRC errors", page: "status",
              decode: (rd) => { const n = rd.st32(0x10); return { text: fmt(n), state: n ? "partial" : "good" }; } },
        ] },
    ];

    // ---- EX settings page: one input per setting ----
    //  id              register      input         write
    //  ex_enable       0x00 bit 0    check box     single write 0x00 / 0x01
    //  ex_speed_mode   0x01          select        single write, EX_SPEED_MODES
    //  ex_flow         0x02 bit 0    check box     single write (pause frames)
    //  ex_link_pass    0x03 bit 0    check box     single write (drop the copper link
    //                                              while the far port is down)
    //  ex_max_frame    0x04-0x05     1518-9600     block write of 2 bytes, low first
    //  ex_vlan_id      0x08-0x09     0-4094        block write of 2 bytes, low first; 0 untagged
    //  ex_priority     0x0A          select 0-7    single write (802.1p priority)
    const bit0 = (v) => (bit(v, 0) ? "1" : "0");
    const settingsGroups = [
        { title: "Port", fields: [
            { id: "ex_enable", label: "Port enabled", kind: "check",
              read: (rd) => bit0(rd.set(0x00)), write: (v) => [{ reg: 0x00, bytes: [v === "1" ? 1 : 0] }] },
            { id: "ex_speed_mode", label: "Speed and duplex", kind: "select", options: EX_SPEED_MODES,
              read: (rd) => String(rd.set(0x01)), write: (v) => [{ reg: 0x01, bytes: [Number(v)] }] },
            { id: "ex_flow", label: "Flow control (pause frames)", kind: "check",
              read: (rd) => bit0(rd.set(0x02)), write: (v) => [{ reg: 0x02, bytes: [v === "1" ? 1 : 0] }] },
            { id: "ex_link_pass", label: "Link pass-through", kind: "check",
              read: (rd) => bit0(rd.set(0x03)), write: (v) => [{ reg: 0x03, bytes: [v === "1" ? 1 : 0] }] },
            { id: "ex_max_frame", label: "Largest frame", kind: "number", min: 1518, max: 9600, unit: "bytes",
              read: (rd) => String(rd.set16(0x04)),
              write: (v) => { const n = Number(v); return [{ reg: 0x04, bytes: [n & 0xFF, n >> 8] }]; } },
        ] },
        { title: "VLAN", fields: [
            { id: "ex_vlan_id", label: "VLAN id (0: untagged)", kind: "number", min: 0, max: 4094,
              read: (rd) => String(rd.set16(0x08)),
              write: (v) => { const n = Number(v); return [{ reg: 0x08, bytes: [n & 0xFF, n >> 8] }]; } },
            { id: "ex_priority", label: "Priority", kind: "select",
              options: [0, 1, 2, 3, 4, 5, 6, 7].map((p) => [p, String(p)]),
              read: (rd) => String(rd.set(0x0A) & 0x07), write: (v) => [{ reg: 0x0A, bytes: [Number(v)] }] },
        ] },
    ];

    defs.EX = { statusGroups: statusGroups, settingsGroups: settingsGroups };
})();
