/* Specs every 507-KTE page carries: the link bits of both FPGA status pages,
   shown as the ribbon's link lights. */

"use strict";

// Bit 4 of register 0x06 of FPGA page 0 is set while the link is healthy.
function linkFaulty(page) {
    return (getRegisterValue(page, 0x06, 8, "big") & 0x10) === 0;
}

function ribbonDocument() {
    const frame = document.getElementById("headerKTE");
    try {
        return frame && frame.contentDocument;
    } catch (e) {
        return null;
    }
}

let remoteStatsBorder;

function showLinkLights() {
    const upFault = linkFaulty(0x42);
    const downFault = linkFaulty(0x62);
    const ribbon = ribbonDocument();
    if (ribbon) {
        const lights = [["uplinkStatus", "uplinkArrow", upFault, "Uplink"],
                        ["downlinkStatus", "downlinkArrow", downFault, "Downlink"]];
        lights.forEach(function (l) {
            const light = ribbon.getElementById(l[0]);
            const arrow = ribbon.getElementById(l[1]);
            // Written only when they change: this runs for every reply of
            // either page.
            if (light) {
                const cls = l[2] ? "status error" : "status good";
                const title = l[3] + (l[2] ? " fault" : " OK");
                if (light.className !== cls) light.className = cls;
                if (light.title !== title) light.title = title;
            }
            if (arrow && arrow.hidden) arrow.hidden = false;
        });
    }
    const stats = document.getElementById("remote_statistics");
    if (stats) {
        if (remoteStatsBorder === undefined) remoteStatsBorder = stats.style.border;
        const border = upFault ? "3px inset red" : remoteStatsBorder;
        if (stats.style.border !== border) stats.style.border = border;
    }
}

window.commonspecs = {
    dataset: {
        oneshot: { local: [[]], remote: [[]] },
        refresh: { local: [[0x42, 0x62]], remote: [[]] },
    },
    elements: [
        {
            id: "common_link_lights",
            pages: [0x42, 0x62],
            translate: function () { showLinkLights(); return {}; },
            operation: showLinkLights,
        },
    ],
};
