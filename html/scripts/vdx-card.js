/* VDX card (four video channels over the fibre): what its status and
   settings pages show and how each value is decoded. Status page
   0x4A + 2(c-1), settings page one above it (far end +0x20); 32-bit values
   low byte first. Loaded after card-common.js; Node loads it for tests. */

"use strict";

(function () {
    const common = (typeof module !== "undefined" && module.exports) ? require("./card-common.js") :
        { formatCount: formatCount, bitSet: bitSet, signed8: signed8, maskFrom: maskFrom, CARD_DEFS: CARD_DEFS };
    const { formatCount: fmt, bitSet: bit, signed8: s8, maskFrom: mask, CARD_DEFS: defs } = common;

    const VDX_STANDARDS = ["No signal", "PAL", "NTSC"];
    const VDX_STANDARD_SETTINGS = [[0, "Auto-detect"], [1, "PAL"], [2, "NTSC"]];
    const CHANNELS = [1, 2, 3, 4];

    // Gain register: signed, tenths of a dB.
    function formatGain(raw) {
        const db = s8(raw) / 10;
        return (db > 0 ? "+" : "") + db.toFixed(1) + " dB";
    }

    // ---- VDX status page: one row per displayed value (n = channel 1-4) ----
    //  id               page      register(s)              decoding
    //  vdx_chn          both      status 0x0A bit n-1,      "Disabled" (settings 0x00 bit n-1 clear),
    //                             status 0x0B+n,            "Locked, PAL|NTSC" (good), else "No signal"
    //                             settings 0x00 bit n-1     (error)
    //  vdx_dirn         settings  0x02 bit n-1              clear "Near to far", set "Far to near"
    //  vdx_gainn        settings  0x07+n                    signed tenths of a dB
    //  vdx_standard     settings  0x01                      standard as set (VDX_STANDARD_SETTINGS)
    //  vdx_errors       status    0x10-0x13 (32 bits)       video CRC errors; >0 partial
    //  vdx_lock_losses  status    0x14-0x17 (32 bits)       times a locked channel lost its signal
    const channelRows = [];
    CHANNELS.forEach((n) => {
        channelRows.push({ id: "vdx_ch" + n, label: "Channel " + n, page: "both",
            decode: (rd) => {
                if (!bit(rd.set(0x00), n - 1)) return { text: "Disabled", state: "off" };
                if (!bit(rd.st(0x0A), n - 1)) return { text: "No signal", state: "error", tooltip: "No video locked on this channel" };
                const std = rd.st(0x0B + n);
                return { text: "Locked, " + (VDX_STANDARDS[std] || "standard " + std), state: "good" };
            } });
        channelRows.push({ id: "vdx_dir" + n, label: "Channel " + n + " direction", page: "settings",
            decode: (rd) => ({ text: bit(rd.set(0x02), n - 1) ? "Far to near" : "Near to far" }) });
        channelRows.push({ id: "vdx_gain" + n, label: "Channel " + n + " gain", page: "settings",
            decode: (rd) => ({ text: formatGain(rd.set(0x07 + n)) }) });
    });
    const statusGroups = [
        { title: "Video channels", rows: channelRows.concat([
            { id: "vdx_standard", label: "Video standard setting", page: "settings",
              decode: (rd) => { const m = VDX_STANDARD_SETTINGS.find((o) => o[0] === rd.set(0x01));
                  return { text: m ? m[1] : "Unknown " + rd.set(0x01) }; } },
        ]) },
        { title: "Errors since the last reset", rows: [
            { id: "vdx_errors", label: "Video CRC errors", page: "status",
              decode: (rd) => { const v = rd.st32(0x10); return { text: fmt(v), state: v ? "partial" : "good" }; } },
            { id: "vdx_lock_losses", label: "Lock losses", page: "status",
              decode: (rd) => { const v = rd.st32(0x14); return { text: fmt(v), state: v ? "partial" : "good" }; } },
        ] },
    ];

    // ---- VDX settings page: one input per setting (n = channel 1-4) ----
    //  id              register       input            write
    //  vdx_enablen     0x00 bit n-1   check box        single write of the whole mask 0x00
    //  vdx_dirn        0x02 bit n-1   select           single write of the whole mask 0x02
    //  vdx_gainn       0x07+n         -6.0 to +6.0 dB  single write, signed tenths of a dB
    //  vdx_standard    0x01           select           single write (VDX_STANDARD_SETTINGS)
    const enableIds = CHANNELS.map((n) => "vdx_enable" + n);
    const dirIds = CHANNELS.map((n) => "vdx_dir" + n);
    const fields = [];
    CHANNELS.forEach((n) => {
        fields.push({ id: "vdx_enable" + n, label: "Channel " + n + " enabled", kind: "check",
            read: (rd) => (bit(rd.set(0x00), n - 1) ? "1" : "0"),
            write: (v, all) => [{ reg: 0x00, bytes: [mask(all, enableIds)] }] });
        fields.push({ id: "vdx_dir" + n, label: "Channel " + n + " direction", kind: "select",
            options: [[0, "Near to far"], [1, "Far to near"]],
            read: (rd) => (bit(rd.set(0x02), n - 1) ? "1" : "0"),
            write: (v, all) => [{ reg: 0x02, bytes: [mask(all, dirIds)] }] });
        fields.push({ id: "vdx_gain" + n, label: "Channel " + n + " gain", kind: "number",
            min: -6, max: 6, step: 0.1, unit: "dB",
            read: (rd) => (s8(rd.set(0x07 + n)) / 10).toFixed(1),
            write: (v) => [{ reg: 0x07 + n, bytes: [Math.round(Number(v) * 10) & 0xFF] }] });
    });
    const settingsGroups = [
        { title: "Video channels", fields: fields },
        { title: "Video standard", fields: [
            { id: "vdx_standard", label: "Standard", kind: "select", options: VDX_STANDARD_SETTINGS,
              read: (rd) => String(rd.set(0x01)), write: (v) => [{ reg: 0x01, bytes: [Number(v)] }] },
        ] },
    ];

    defs.VDX = { statusGroups: statusGroups, settingsGroups: settingsGroups };
})();
